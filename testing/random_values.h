#ifndef KELVANE_TESTING_RANDOM_VALUES_H_
#define KELVANE_TESTING_RANDOM_VALUES_H_

// Seeded random data for tests, benchmarks and generated graphs.

#include <cstddef>
#include <random>
#include <vector>

namespace tflite {
namespace testutil {

// `n` floats uniform in [-scale, scale).
inline std::vector<float> RandomFloats(std::mt19937* rng, size_t n,
                                       float scale = 1.0f) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = dist(*rng);
  return v;
}

// `n` integers uniform in [lo, hi], each as T.
template <typename T>
std::vector<T> RandomInts(std::mt19937* rng, size_t n, int lo, int hi) {
  std::uniform_int_distribution<int> dist(lo, hi);
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(dist(*rng));
  return v;
}

}  // namespace testutil
}  // namespace tflite

#endif  // KELVANE_TESTING_RANDOM_VALUES_H_
