// The differential harness against real TensorFlow Lite: it runs the same
// model on both sides and compares the outcomes.
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/random_values.h"
#include "testing/tflite_reference.h"
#include "testing/tflite_writer.h"
#include "tflite/kernels/register.h"
#include "tflite/op_resolver.h"

namespace tflite {
namespace {

using testutil::CompareResults;
using testutil::ModelWriter;
using testutil::OpOptions;
using testutil::RandomFloats;
using testutil::ReferenceResult;
using testutil::ReferenceStatus;
using testutil::ReferenceTensor;
using testutil::RunOurs;
using testutil::RunReference;

MutableOpResolver Resolver() {
  MutableOpResolver resolver;
  resolver.AddBuiltin(BuiltinOperator_ADD, ops::builtin::Register_ADD(), 1, 2);
  resolver.AddBuiltin(BuiltinOperator_FULLY_CONNECTED,
                      ops::builtin::Register_FULLY_CONNECTED(), 1, 9);
  resolver.AddBuiltin(BuiltinOperator_SOFTMAX,
                      ops::builtin::Register_SOFTMAX(), 1, 2);
  resolver.AddBuiltin(BuiltinOperator_CUMSUM, ops::builtin::Register_CUMSUM());
  resolver.AddBuiltin(BuiltinOperator_DEQUANTIZE,
                      ops::builtin::Register_DEQUANTIZE(), 1, 2);
  resolver.AddBuiltin(BuiltinOperator_MEAN, ops::builtin::Register_MEAN());
  resolver.AddBuiltin(BuiltinOperator_RESHAPE,
                      ops::builtin::Register_RESHAPE());
  return resolver;
}

// x [2, 3] + b [3] (broadcast, RELU) -> FULLY_CONNECTED to 4 -> SOFTMAX.
std::string DenseModel(std::mt19937* rng) {
  ModelWriter w;
  const int x = w.AddTensor(TensorType_FLOAT32, {2, 3}, "x");
  const int b = w.AddConstant<float>(TensorType_FLOAT32, {3},
                                     RandomFloats(rng, 3, 2.0f), "b");
  const int sum = w.AddTensor(TensorType_FLOAT32, {2, 3}, "sum");
  const int weights = w.AddConstant<float>(TensorType_FLOAT32, {4, 3},
                                           RandomFloats(rng, 12, 2.0f), "w");
  const int bias = w.AddConstant<float>(TensorType_FLOAT32, {4},
                                        RandomFloats(rng, 4, 2.0f), "bias");
  const int dense = w.AddTensor(TensorType_FLOAT32, {2, 4}, "dense");
  const int out = w.AddTensor(TensorType_FLOAT32, {2, 4}, "out");
  OpOptions relu;
  relu.activation = ActivationFunctionType_RELU;
  w.AddOperator(BuiltinOperator_ADD, {x, b}, {sum}, relu);
  w.AddOperator(BuiltinOperator_FULLY_CONNECTED, {sum, weights, bias}, {dense});
  w.AddOperator(BuiltinOperator_SOFTMAX, {dense}, {out});
  w.SetInputs({x});
  w.SetOutputs({out});
  return w.Build();
}

TEST(ReferenceHarnessTest, DenseModelMatchesRealTfLite) {
  std::mt19937 rng(7);
  const MutableOpResolver resolver = Resolver();
  for (int round = 0; round < 5; ++round) {
    const std::string model = DenseModel(&rng);
    const std::vector<ReferenceTensor> inputs = {
        ReferenceTensor::Of<float>(kTfLiteFloat32, {2, 3},
                                   RandomFloats(&rng, 6, 2.0f))};
    const ReferenceResult ref = RunReference(model, inputs);
    if (ref.status == ReferenceStatus::kUnavailable) GTEST_SKIP() << ref.message;
    ASSERT_EQ(ref.status, ReferenceStatus::kOk) << ref.message;
    const ReferenceResult ours = RunOurs(model, inputs, resolver);
    ASSERT_EQ(ours.status, ReferenceStatus::kOk) << ours.message;
    EXPECT_EQ(CompareResults(ours, ref, 4), "") << "round " << round;
    ASSERT_EQ(ref.outputs.size(), 1u);
    EXPECT_THAT(ref.outputs[0].shape, ::testing::ElementsAre(2, 4));
  }
}

TEST(ReferenceHarnessTest, ResizedInputsAndRejectionsAgree) {
  // A graph input given at another shape is resized on both sides.
  ModelWriter w;
  const int a = w.AddTensor(TensorType_INT32, {1});
  const int b = w.AddTensor(TensorType_INT32, {1});
  const int out = w.AddTensor(TensorType_INT32, {1});
  w.AddOperator(BuiltinOperator_ADD, {a, b}, {out});
  w.SetInputs({a, b});
  w.SetOutputs({out});
  const std::vector<ReferenceTensor> inputs = {
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {2, 2}, {1, 2, 3, 4}),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {2}, {10, -20})};
  const ReferenceResult ref = RunReference(w.Build(), inputs);
  if (ref.status == ReferenceStatus::kUnavailable) GTEST_SKIP() << ref.message;
  const MutableOpResolver resolver = Resolver();
  const ReferenceResult ours = RunOurs(w.Build(), inputs, resolver);
  EXPECT_EQ(CompareResults(ours, ref, 0), "");
  ASSERT_EQ(ours.status, ReferenceStatus::kOk);
  EXPECT_THAT(ours.outputs[0].values<int32_t>(),
              ::testing::ElementsAre(11, -18, 13, -16));

  // Both refuse an old schema version.
  w.set_schema_version(2);
  EXPECT_EQ(CompareResults(RunOurs(w.Build(), inputs, resolver),
                           RunReference(w.Build(), inputs), 0),
            "");
}

TEST(ReferenceHarnessTest, OldLibraryHasNoCumsum) {
  ModelWriter w;
  const int x = w.AddTensor(TensorType_FLOAT32, {3});
  const int axis = w.AddConstant<int32_t>(TensorType_INT32, {}, {0});
  const int out = w.AddTensor(TensorType_FLOAT32, {3});
  w.AddOperator(BuiltinOperator_CUMSUM, {x, axis}, {out});
  w.SetInputs({x});
  w.SetOutputs({out});
  const std::vector<ReferenceTensor> inputs = {
      ReferenceTensor::Of<float>(kTfLiteFloat32, {3}, {1, 2, 3})};
  const ReferenceResult ref = RunReference(w.Build(), inputs);
  if (ref.status == ReferenceStatus::kUnavailable) GTEST_SKIP() << ref.message;
  EXPECT_EQ(ref.status, ReferenceStatus::kModelRejected);
  const MutableOpResolver resolver = Resolver();
  const ReferenceResult ours = RunOurs(w.Build(), inputs, resolver);
  ASSERT_EQ(ours.status, ReferenceStatus::kOk) << ours.message;
  EXPECT_THAT(ours.outputs[0].values<float>(), ::testing::ElementsAre(1, 3, 6));
}

TEST(CompareResultsTest, ReportsTheFirstDifference) {
  ReferenceResult a, b;
  a.status = b.status = ReferenceStatus::kOk;
  a.outputs = {ReferenceTensor::Of<float>(kTfLiteFloat32, {2}, {1.0f, 2.0f})};
  b.outputs = a.outputs;
  EXPECT_EQ(CompareResults(a, b, 0), "");
  b.outputs[0] = ReferenceTensor::Of<float>(
      kTfLiteFloat32, {2}, {1.0f, std::nextafter(2.0f, 3.0f)});
  EXPECT_EQ(CompareResults(a, b, 1), "");
  EXPECT_THAT(CompareResults(a, b, 0), ::testing::HasSubstr("element 1"));
  b.outputs[0].shape = {1, 2};
  EXPECT_THAT(CompareResults(a, b, 4), ::testing::HasSubstr("shape"));
  b.status = ReferenceStatus::kInvokeFailed;
  EXPECT_THAT(CompareResults(a, b, 4), ::testing::HasSubstr("status differs"));
  // Signed zeros are one ulp apart at most; NaN equals NaN.
  a.outputs[0] = ReferenceTensor::Of<float>(kTfLiteFloat32, {2}, {0.0f, NAN});
  b = a;
  b.outputs[0] = ReferenceTensor::Of<float>(kTfLiteFloat32, {2}, {-0.0f, NAN});
  EXPECT_EQ(CompareResults(a, b, 1), "");
}

}  // namespace
}  // namespace tflite
