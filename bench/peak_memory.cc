// Peak memory of one long request through the C interface: annotates one
// text of 4 MB (the generated documents, repeated) and prints the peak
// resident set size from getrusage and the peak bytes per input byte, and
// how much of the peak is mapped file pages: on 64-bit systems LevelDB's
// default environment maps the model's tables, whose pages then count as
// resident once read.
//
//   peak_memory [variant] [megabytes]
//
// The variant is prior (default), context_links or cross_mention_links.
// Generating the model would dominate the peak, so when the cache lacks it
// a child process generates it first.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_model.h"

namespace repository_ostrel::ondevice {
namespace {

// A field of /proc/self/status in megabytes ("RssFile", say); 0 when the
// system has none.
double StatusMegabytes(const char* field) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0.0;
  char line[256];
  double kilobytes = 0.0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kilobytes = std::atof(line + length + 1);
      break;
    }
  }
  std::fclose(file);
  return kilobytes / 1024.0;
}

double PeakMegabytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes
}

int Main(int argc, char** argv) {
  const std::string variant = argc > 1 ? argv[1] : "prior";
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 4.0;

  const pid_t child = fork();
  if (child == 0) _exit(fixture::LoadBenchModel().ok() ? 0 : 1);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cannot generate the model\n");
    return 1;
  }
  std::unique_ptr<bench::LoadedBenchModel> loaded = bench::LoadModelForBench();
  if (loaded == nullptr) return 1;
  const int index = bench::FindVariant(variant);
  if (index < 0) return 1;
  const std::string text = fixture::LongBenchText(
      loaded->model, static_cast<size_t>(megabytes * 1024 * 1024));
  KelvaneEntityAnnotator* annotator =
      bench::CreateAnnotator(loaded->model.options[index]);
  if (annotator == nullptr) return 1;
  KelvaneEntityAnnotatorAnnotateJob* job =
      KelvaneEntityAnnotatorAnnotateJobCreate(annotator);
  const double before = PeakMegabytes();
  const auto start = std::chrono::steady_clock::now();
  const int32_t outputs = KelvaneEntityAnnotatorRunAnnotateJob(job, text.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double peak = PeakMegabytes();
  // Table files the environment maps count as resident once read; they
  // stay mapped for the annotator's life, so the share now is the share at
  // the peak.
  const double mapped = StatusMegabytes("RssFile");
  KelvaneEntityAnnotatorAnnotateJobDelete(job);
  KelvaneEntityAnnotatorDelete(annotator);

  const double bytes = static_cast<double>(text.size());
  std::printf("%s: one text of %.0f bytes, %d outputs, %.2f s\n",
              variant.c_str(), bytes, outputs, seconds);
  std::printf("  peak RSS %.1f MB (%.1f MB before the request)\n", peak, before);
  std::printf("  %.1f peak bytes per input byte (%.1f for the request alone)\n",
              peak * 1024 * 1024 / bytes, (peak - before) * 1024 * 1024 / bytes);
  std::printf("  of the peak, %.1f MB are mapped file pages (the model's tables"
              " and the program); without them %.1f MB, %.1f bytes per input"
              " byte\n",
              mapped, peak - mapped, (peak - mapped) * 1024 * 1024 / bytes);
  return 0;
}

}  // namespace
}  // namespace repository_ostrel::ondevice

int main(int argc, char** argv) {
  return repository_ostrel::ondevice::Main(argc, argv);
}
