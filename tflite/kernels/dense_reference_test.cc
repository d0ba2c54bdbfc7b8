// FULLY_CONNECTED and CONV_2D against the real TensorFlow Lite 2.2 library:
// quantized (uint8, int8 per tensor and per channel) layers with random
// inputs and weights and realistic quantization, compared exactly, and the
// layers both refuse. They skip when the real library cannot be had.
#include <math.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/random_values.h"
#include "testing/tflite_reference.h"
#include "testing/tflite_writer.h"
#include "tflite/kernels/op_test_util.h"

namespace tflite {
namespace optest {
namespace {

using testutil::CompareResults;
using testutil::ModelWriter;
using testutil::OpOptions;
using testutil::RandomFloats;
using testutil::RandomInts;
using testutil::ReferenceResult;
using testutil::ReferenceStatus;
using testutil::ReferenceTensor;

enum class Layer { kFullyConnected, kConv };
enum class Quant { kUint8, kUint8ToInt16, kInt8, kInt8PerChannel, kFloat };

struct Scales {
  float input;
  int input_zero_point;
  float weights;
  int weights_zero_point;  // uint8, and int8 fully connected layers
  // The output scale as a fraction of input x weight scale x sqrt(depth) x
  // 128 (small values saturate more).
  float output_fraction;
  int output_zero_point;
};

struct DenseCase {
  const char* name;
  Layer layer;
  Quant quant;
  // FULLY_CONNECTED: {batches, depth, units}; CONV_2D: {batches, h, w,
  // in_c, out_c, kh, kw}.
  std::vector<int> shape;
  Scales scales;
  ActivationFunctionType activation = ActivationFunctionType_NONE;
  int version = 1;
  bool bias = true;
  Padding padding = Padding_SAME;
  int stride = 1;
  int dilation = 1;
  bool keep_num_dims = false;
};

struct Built {
  std::string model;
  std::vector<ReferenceTensor> inputs;
};

Built Build(const DenseCase& c, uint32_t seed) {
  std::mt19937 rng(seed);
  const bool conv = c.layer == Layer::kConv;
  std::vector<int> in_shape, w_shape;
  int units, depth;
  if (conv) {
    in_shape = {c.shape[0], c.shape[1], c.shape[2], c.shape[3]};
    w_shape = {c.shape[4], c.shape[5], c.shape[6], c.shape[3]};
    units = c.shape[4];
    depth = c.shape[5] * c.shape[6] * c.shape[3];
  } else {
    in_shape = c.keep_num_dims
                   ? std::vector<int>{c.shape[0], 2, c.shape[1]}
                   : std::vector<int>{c.shape[0], c.shape[1]};
    w_shape = {c.shape[2], c.shape[1]};
    units = c.shape[2];
    depth = c.shape[1];
  }
  size_t in_count = 1, w_count = 1;
  for (int d : in_shape) in_count *= d;
  for (int d : w_shape) w_count *= d;

  ModelWriter w;
  const Scales& s = c.scales;
  const float output_scale =
      s.input * s.weights * sqrtf(static_cast<float>(depth)) * 128.f *
      s.output_fraction;
  int input = -1, weights = -1, bias = -1, output = -1;
  ReferenceTensor values;
  std::vector<float> channel_scales(units, s.weights);
  switch (c.quant) {
    case Quant::kFloat:
      input = w.AddTensor(TensorType_FLOAT32, in_shape);
      weights = w.AddConstant<float>(TensorType_FLOAT32, w_shape,
                                     RandomFloats(&rng, w_count));
      if (c.bias) {
        bias = w.AddConstant<float>(TensorType_FLOAT32, {units},
                                    RandomFloats(&rng, units));
      }
      output = w.AddTensor(TensorType_FLOAT32, {});
      values = ReferenceTensor::Of<float>(kTfLiteFloat32, in_shape,
                                          RandomFloats(&rng, in_count));
      break;
    case Quant::kUint8:
    case Quant::kUint8ToInt16:
      input = w.AddTensor(TensorType_UINT8, in_shape);
      w.SetQuantization(input, s.input, s.input_zero_point);
      weights = w.AddConstant<uint8_t>(TensorType_UINT8, w_shape,
                                       RandomInts<uint8_t>(&rng, w_count, 0,
                                                           255));
      w.SetQuantization(weights, s.weights, s.weights_zero_point);
      if (c.quant == Quant::kUint8ToInt16) {
        output = w.AddTensor(TensorType_INT16, {});
        w.SetQuantization(output, output_scale / 256, s.output_zero_point);
      } else {
        output = w.AddTensor(TensorType_UINT8, {});
        w.SetQuantization(output, output_scale, s.output_zero_point);
      }
      values = ReferenceTensor::Of<uint8_t>(
          kTfLiteUInt8, in_shape, RandomInts<uint8_t>(&rng, in_count, 0, 255));
      break;
    case Quant::kInt8:
    case Quant::kInt8PerChannel:
      input = w.AddTensor(TensorType_INT8, in_shape);
      w.SetQuantization(input, s.input, s.input_zero_point);
      weights = w.AddConstant<int8_t>(TensorType_INT8, w_shape,
                                      RandomInts<int8_t>(&rng, w_count, -127,
                                                         127));
      if (c.quant == Quant::kInt8PerChannel) {
        for (int u = 0; u < units; ++u) {
          channel_scales[u] = s.weights * (0.5f + 0.1f * (u % 11));
        }
        w.SetPerChannelQuantization(weights, channel_scales,
                                    std::vector<int64_t>(units, 0), 0);
      } else {
        w.SetQuantization(weights, s.weights, s.weights_zero_point);
      }
      output = w.AddTensor(TensorType_INT8, {});
      w.SetQuantization(output, output_scale, s.output_zero_point);
      values = ReferenceTensor::Of<int8_t>(
          kTfLiteInt8, in_shape, RandomInts<int8_t>(&rng, in_count, -128, 127));
      break;
  }
  if (c.bias && c.quant != Quant::kFloat) {
    // Biases of the size the sums reach, some near the int32 range's edge
    // of what requantizes into the output.
    const int reach = static_cast<int>(128 * 128 * sqrtf(depth));
    bias = w.AddConstant<int32_t>(TensorType_INT32, {units},
                                  RandomInts<int32_t>(&rng, units, -reach,
                                                      reach));
    if (c.quant == Quant::kInt8PerChannel) {
      std::vector<float> bias_scales(units);
      for (int u = 0; u < units; ++u) {
        bias_scales[u] = s.input * channel_scales[u];
      }
      w.SetPerChannelQuantization(bias, bias_scales,
                                  std::vector<int64_t>(units, 0), 0);
    } else {
      w.SetQuantization(bias, s.input * s.weights, 0);
    }
  }
  OpOptions o;
  o.activation = c.activation;
  o.padding = c.padding;
  o.stride_h = o.stride_w = c.stride;
  o.dilation_h = o.dilation_w = c.dilation;
  o.keep_num_dims = c.keep_num_dims;
  std::vector<int> operands = {input, weights};
  if (c.bias || c.version >= 6 || conv) operands.push_back(bias);
  w.AddOperator(conv ? BuiltinOperator_CONV_2D : BuiltinOperator_FULLY_CONNECTED,
                operands, {output}, o, c.version);
  w.SetInputs({input});
  w.SetOutputs({output});
  return {w.Build(), {values}};
}

const Scales kU8 = {1.f / 64, 128, 1.f / 128, 131, 0.5f, 127};
const Scales kU8Zero = {0.5f, 0, 1.f / 256, 0, 0.25f, 0};
const Scales kU8Int16 = {1.f / 64, 128, 1.f / 128, 131, 2.f, 0};
const Scales kU8Odd = {0.0371f, 77, 0.0123f, 201, 0.05f, 3};
const Scales kI8 = {1.f / 32, -128, 1.f / 128, 0, 0.5f, -3};
const Scales kI8Odd = {0.0213f, 17, 0.0091f, 0, 0.08f, 101};
const Scales kI8AsymmetricWeights = {0.0213f, 17, 0.0091f, -9, 0.08f, 101};
// Output scale below input x weight scale: a multiplier above one.
const Scales kI8Wide = {0.25f, -1, 0.5f, 0, 0.001f, 0};

const DenseCase kCases[] = {
    {"fc_uint8_zp128", Layer::kFullyConnected, Quant::kUint8, {3, 37, 11},
     kU8},
    {"fc_uint8_zp0_relu", Layer::kFullyConnected, Quant::kUint8, {4, 64, 16},
     kU8Zero, ActivationFunctionType_RELU},
    {"fc_uint8_odd_saturating_relu6", Layer::kFullyConnected, Quant::kUint8,
     {2, 33, 7}, kU8Odd, ActivationFunctionType_RELU6},
    {"fc_uint8_relu_n1_to_1", Layer::kFullyConnected, Quant::kUint8,
     {5, 20, 9}, kU8, ActivationFunctionType_RELU_N1_TO_1},
    {"fc_uint8_no_bias", Layer::kFullyConnected, Quant::kUint8, {3, 16, 5},
     kU8, ActivationFunctionType_NONE, 1, false},
    {"fc_uint8_keep_num_dims", Layer::kFullyConnected, Quant::kUint8,
     {2, 24, 6}, kU8Odd, ActivationFunctionType_NONE, 5, true, Padding_SAME,
     1, 1, true},
    {"fc_uint8_to_int16", Layer::kFullyConnected, Quant::kUint8ToInt16,
     {3, 37, 11}, kU8Int16},
    {"fc_uint8_to_int16_relu", Layer::kFullyConnected, Quant::kUint8ToInt16,
     {4, 64, 16}, kU8Int16, ActivationFunctionType_RELU},
    {"fc_uint8_tanh", Layer::kFullyConnected, Quant::kUint8, {2, 8, 3}, kU8,
     ActivationFunctionType_TANH},
    {"fc_int8_zp_minus128", Layer::kFullyConnected, Quant::kInt8,
     {3, 37, 11}, kI8, ActivationFunctionType_NONE, 4},
    {"fc_int8_odd_relu", Layer::kFullyConnected, Quant::kInt8, {6, 50, 20},
     kI8Odd, ActivationFunctionType_RELU, 4},
    {"fc_int8_asymmetric_weights", Layer::kFullyConnected, Quant::kInt8,
     {3, 21, 10}, kI8AsymmetricWeights, ActivationFunctionType_NONE, 4},
    {"fc_int8_multiplier_above_one", Layer::kFullyConnected, Quant::kInt8,
     {2, 9, 5}, kI8Wide, ActivationFunctionType_NONE, 4},
    {"fc_int8_relu6_no_bias", Layer::kFullyConnected, Quant::kInt8,
     {4, 40, 12}, kI8, ActivationFunctionType_RELU6, 4, false},
    {"fc_float_tanh", Layer::kFullyConnected, Quant::kFloat, {2, 8, 3}, kU8,
     ActivationFunctionType_TANH},
    {"conv_uint8_3x3_same", Layer::kConv, Quant::kUint8,
     {1, 7, 6, 5, 8, 3, 3}, kU8},
    {"conv_uint8_1x1_relu", Layer::kConv, Quant::kUint8,
     {2, 5, 5, 16, 12, 1, 1}, kU8Zero, ActivationFunctionType_RELU},
    {"conv_uint8_valid_stride2_odd", Layer::kConv, Quant::kUint8,
     {1, 9, 8, 3, 6, 3, 2}, kU8Odd, ActivationFunctionType_RELU6, 1, true,
     Padding_VALID, 2},
    {"conv_uint8_dilated", Layer::kConv, Quant::kUint8,
     {1, 8, 8, 4, 4, 3, 3}, kU8, ActivationFunctionType_NONE, 2, true,
     Padding_SAME, 1, 2},
    {"conv_int8_per_channel_3x3", Layer::kConv, Quant::kInt8PerChannel,
     {1, 7, 6, 5, 8, 3, 3}, kI8, ActivationFunctionType_NONE, 3},
    {"conv_int8_per_channel_1x1_relu", Layer::kConv, Quant::kInt8PerChannel,
     {2, 4, 5, 24, 16, 1, 1}, kI8Odd, ActivationFunctionType_RELU, 3},
    {"conv_int8_per_tensor_stride2", Layer::kConv, Quant::kInt8,
     {1, 9, 9, 6, 5, 3, 3}, kI8Odd, ActivationFunctionType_RELU6, 3, true,
     Padding_SAME, 2},
    {"conv_int8_multiplier_above_one", Layer::kConv, Quant::kInt8PerChannel,
     {1, 4, 4, 2, 3, 2, 2}, kI8Wide, ActivationFunctionType_NONE, 3, true,
     Padding_VALID},
    {"fc_float_relu", Layer::kFullyConnected, Quant::kFloat, {3, 20, 6}, kU8,
     ActivationFunctionType_RELU},
    {"fc_float_sign_bit", Layer::kFullyConnected, Quant::kFloat, {3, 20, 6},
     kU8, ActivationFunctionType_SIGN_BIT},
    {"conv_float_tanh", Layer::kConv, Quant::kFloat, {1, 5, 5, 3, 4, 3, 3},
     kU8, ActivationFunctionType_TANH},
    {"conv_float_sign_bit", Layer::kConv, Quant::kFloat,
     {1, 5, 5, 3, 4, 3, 3}, kU8, ActivationFunctionType_SIGN_BIT},
    {"conv_float_relu_n1_to_1", Layer::kConv, Quant::kFloat,
     {1, 5, 5, 3, 4, 3, 3}, kU8, ActivationFunctionType_RELU_N1_TO_1},
    {"conv_float_no_bias", Layer::kConv, Quant::kFloat,
     {1, 4, 4, 2, 3, 3, 3}, kU8, ActivationFunctionType_NONE, 1, false},
};

TEST(DenseReferenceTest, QuantizedLayersMatchRealTfLite) {
  for (const DenseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed : {1u, 2u}) {
      const Built b = Build(c, seed);
      const ReferenceResult ref = testutil::RunReference(b.model, b.inputs);
      if (ref.status == ReferenceStatus::kUnavailable) {
        GTEST_SKIP() << ref.message;
      }
      // Both refuse fully connected layers with an activation other than a
      // clamp, and convolutions without a bias.
      const bool refused =
          c.layer == Layer::kFullyConnected
              ? c.activation == ActivationFunctionType_TANH ||
                    c.activation == ActivationFunctionType_SIGN_BIT
              : !c.bias;
      EXPECT_EQ(ref.status,
                refused ? ReferenceStatus::kAllocateFailed : ReferenceStatus::kOk)
          << ref.message;
      const ReferenceResult ours =
          testutil::RunOurs(b.model, b.inputs, Resolver());
      EXPECT_EQ(CompareResults(ours, ref, c.quant == Quant::kFloat ? 2048 : 0), "")
          << "seed " << seed << "\nours: " << ours.message
          << "\nreference: " << ref.message;
    }
  }
}

}  // namespace
}  // namespace optest
}  // namespace tflite
