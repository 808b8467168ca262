#!/usr/bin/python3
"""Writes a stand-in for Parakeet TDT 0.6B v3 of the same size and shape.

    make_parakeet_sized_tdt.py OUTPUT_FOLDER

For the sherpa-onnx benchmark: what one window costs on a CPU is decided by
the model's shape and its int8 operators, not by its weights, so the weights
here are random. The shape is the published one:

- encoder: FastConformer, 8x subsampling of 128 mel features by three
  stride-2 3x3 convolutions of 256 channels (the second and third depthwise,
  each followed by a pointwise one) and a projection to 1024; then 24 blocks
  of width 1024, each a half-step feed-forward module (1024-4096-1024,
  Swish), relative-position self-attention with 8 heads (query, key, value,
  position and output projections; content and position scores), a
  convolution module (pointwise to 2048, GLU, depthwise kernel 9, batch
  norm, Swish, pointwise to 1024), a second half-step feed-forward module
  and a layer norm;
- prediction network: embedding of 8,193 tokens into 640, two LSTM layers of
  640;
- joiner: encoder and prediction projections to 640, ReLU, output of 8,193
  token scores and 5 durations.

The int8 files are made as the published export makes them (onnxruntime's
dynamic quantisation, unsigned 8-bit weights for the encoder and signed ones
for the prediction network and joiner): every matrix product and convolution
with a weight reads its input through DynamicQuantizeLinear and runs as
MatMulInteger or ConvInteger, its result cast back to float and scaled. Only
the parts that cost next to nothing stay in float: the depthwise kernel-9
convolutions of the encoder blocks, the products between activations in
attention, and the prediction network's embedding and LSTM layers.

The joiner's biases make it prefer the blank and durations of 1 to 3
frames, so that greedy decoding of random weights moves through the window
as a trained model does on speech instead of emitting a token at every step.

The folder receives encoder.int8.onnx (about 610 MB), decoder.int8.onnx,
joiner.int8.onnx, tokens.txt and manifest.json with every file's SHA-256
(written last: its presence marks a complete model).

Needs Debian's python3-onnx (and python3-numpy), and about 3 GB of memory.
"""

import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
FEATURES = 128
SUBSAMPLING = 8
SUB_CHANNELS = 256
D_MODEL = 1024
HEADS = 8
FF = 4096
CONV_KERNEL = 9
BLOCKS = 24
PRED = 640
LAYERS = 2
VOCAB = 8192  # without the blank
TOKENS = VOCAB + 1
DURATIONS = [0, 1, 2, 3, 4]
MAX_POSITIONS = 5000  # relative positions kept in the table

rng = np.random.default_rng(20250820)


class Graph:
    def __init__(self):
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, base):
        self.count += 1
        return "%s_%d" % (base, self.count)

    def const(self, array, base="c"):
        name = self.name(base)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def op(self, op_type, inputs, outputs=1, domain=None, **attrs):
        names = [self.name(op_type.lower()) for _ in range(outputs)]
        node = helper.make_node(op_type, inputs, names, **attrs)
        if domain:
            node.domain = domain
        self.nodes.append(node)
        return names[0] if outputs == 1 else names

    def quantized_input(self, x):
        """DynamicQuantizeLinear of an activation: (uint8 tensor, scale, zero point)."""
        return self.op("DynamicQuantizeLinear", [x], outputs=3)

    def linear(self, quantized, in_dim, out_dim, signed, bias=True):
        """A weight product on an already quantized input, as the dynamic quantiser writes it."""
        xq, xs, xz = quantized
        if signed:
            w = rng.integers(-127, 128, size=(in_dim, out_dim), dtype=np.int8)
            wz = np.array(0, dtype=np.int8)
        else:
            w = rng.integers(0, 256, size=(in_dim, out_dim), dtype=np.uint8)
            wz = np.array(128, dtype=np.uint8)
        ws = np.array(1.0 / (128.0 * np.sqrt(in_dim)), dtype=np.float32)
        product = self.op("MatMulInteger", [xq, self.const(w, "w"), xz, self.const(wz, "wz")])
        as_float = self.op("Cast", [product], to=TensorProto.FLOAT)
        scale = self.op("Mul", [xs, self.const(ws, "ws")])
        out = self.op("Mul", [as_float, scale])
        if bias:
            out = self.op("Add", [out, self.const(rng.normal(0, 0.02, out_dim).astype(np.float32), "b")])
        return out

    def dense(self, x, in_dim, out_dim, signed, bias=True):
        return self.linear(self.quantized_input(x), in_dim, out_dim, signed, bias)

    def conv2d(self, x, in_channels, out_channels, group):
        """A 3x3 stride-2 convolution with unsigned 8-bit weights (ConvInteger)."""
        xq, xs, xz = self.quantized_input(x)
        w = rng.integers(0, 256, size=(out_channels, in_channels // group, 3, 3), dtype=np.uint8)
        ws = np.array(1.0 / (128.0 * np.sqrt(9 * in_channels // group)), dtype=np.float32)
        product = self.op("ConvInteger", [xq, self.const(w, "w"), xz, self.const(np.array(128, dtype=np.uint8), "wz")],
                          kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1], group=group)
        as_float = self.op("Cast", [product], to=TensorProto.FLOAT)
        scale = self.op("Mul", [xs, self.const(ws, "ws")])
        out = self.op("Mul", [as_float, scale])
        bias = rng.normal(0, 0.02, (1, out_channels, 1, 1)).astype(np.float32)
        return self.op("Add", [out, self.const(bias, "b")])

    def pointwise2d(self, x, channels):
        """A 1x1 convolution with unsigned 8-bit weights (ConvInteger)."""
        xq, xs, xz = self.quantized_input(x)
        w = rng.integers(0, 256, size=(channels, channels, 1, 1), dtype=np.uint8)
        ws = np.array(1.0 / (128.0 * np.sqrt(channels)), dtype=np.float32)
        product = self.op("ConvInteger", [xq, self.const(w, "w"), xz, self.const(np.array(128, dtype=np.uint8), "wz")],
                          kernel_shape=[1, 1])
        as_float = self.op("Cast", [product], to=TensorProto.FLOAT)
        scale = self.op("Mul", [xs, self.const(ws, "ws")])
        out = self.op("Mul", [as_float, scale])
        bias = rng.normal(0, 0.02, (1, channels, 1, 1)).astype(np.float32)
        return self.op("Add", [out, self.const(bias, "b")])

    def layer_norm(self, x, dim):
        return self.op("LayerNormalization", [x, self.const(np.ones(dim, np.float32), "g"),
                                              self.const(np.zeros(dim, np.float32), "beta")], axis=-1)

    def swish(self, x):
        return self.op("Mul", [x, self.op("Sigmoid", [x])])

    def shape_of(self, x, index):
        """Dimension `index` of x as a 1-D int64 tensor."""
        return self.op("Gather", [self.op("Shape", [x]), self.const(np.array([index], np.int64), "i")], axis=0)


def save(graph, inputs, outputs, path, metadata=None, name="graph"):
    model = helper.make_model(
        helper.make_graph(graph.nodes, name, inputs, outputs, initializer=graph.initializers),
        opset_imports=[helper.make_opsetid("", OPSET)],
        producer_name="tessarine-bench")
    model.ir_version = IR_VERSION
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.save(model, path)


def feed_forward(g, x):
    y = g.layer_norm(x, D_MODEL)
    y = g.swish(g.dense(y, D_MODEL, FF, signed=False))
    y = g.dense(y, FF, D_MODEL, signed=False)
    return g.op("Add", [x, g.op("Mul", [y, g.const(np.array(0.5, np.float32), "half")])])


def heads(g, x, frames):
    """[N, T, 1024] -> [N, 8, T, 128]."""
    shape = g.op("Concat", [g.const(np.array([1], np.int64), "n"), frames,
                            g.const(np.array([HEADS, D_MODEL // HEADS], np.int64), "hd")], axis=0)
    return g.op("Transpose", [g.op("Reshape", [x, shape])], perm=[0, 2, 1, 3])


def attention(g, x, positions, frames):
    y = g.layer_norm(x, D_MODEL)
    quantized = g.quantized_input(y)
    q = heads(g, g.linear(quantized, D_MODEL, D_MODEL, signed=False), frames)
    k = heads(g, g.linear(quantized, D_MODEL, D_MODEL, signed=False), frames)
    v = heads(g, g.linear(quantized, D_MODEL, D_MODEL, signed=False), frames)
    # Relative positions: [1, 2T-1, 1024] projected without bias, as heads.
    count = g.shape_of(positions, 1)
    p = g.dense(positions, D_MODEL, D_MODEL, signed=False, bias=False)
    p_shape = g.op("Concat", [g.const(np.array([1], np.int64), "n"), count,
                              g.const(np.array([HEADS, D_MODEL // HEADS], np.int64), "hd")], axis=0)
    p = g.op("Transpose", [g.op("Reshape", [p, p_shape])], perm=[0, 2, 3, 1])  # [1, 8, 128, 2T-1]
    u = g.const(rng.normal(0, 0.02, (1, HEADS, 1, D_MODEL // HEADS)).astype(np.float32), "u")
    w = g.const(rng.normal(0, 0.02, (1, HEADS, 1, D_MODEL // HEADS)).astype(np.float32), "v")
    content = g.op("MatMul", [g.op("Add", [q, u]), g.op("Transpose", [k], perm=[0, 1, 3, 2])])  # [N, 8, T, T]
    position = g.op("MatMul", [g.op("Add", [q, w]), p])  # [N, 8, T, 2T-1]
    # The relative shift keeps T of the 2T-1 position scores per frame.
    position = g.op("Slice", [position, g.const(np.array([0], np.int64), "s"), frames,
                              g.const(np.array([3], np.int64), "ax")])
    scores = g.op("Mul", [g.op("Add", [content, position]),
                          g.const(np.array(1.0 / np.sqrt(D_MODEL // HEADS), np.float32), "scale")])
    mixed = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])  # [N, 8, T, 128]
    merged_shape = g.op("Concat", [g.const(np.array([1], np.int64), "n"), frames,
                                   g.const(np.array([D_MODEL], np.int64), "d")], axis=0)
    merged = g.op("Reshape", [g.op("Transpose", [mixed], perm=[0, 2, 1, 3]), merged_shape])
    return g.op("Add", [x, g.dense(merged, D_MODEL, D_MODEL, signed=False)])


def convolution(g, x):
    y = g.layer_norm(x, D_MODEL)
    y = g.dense(y, D_MODEL, 2 * D_MODEL, signed=False)
    a, b = g.op("Split", [y, g.const(np.array([D_MODEL, D_MODEL], np.int64), "sp")], outputs=2, axis=-1)
    y = g.op("Mul", [a, g.op("Sigmoid", [b])])
    y = g.op("Transpose", [y], perm=[0, 2, 1])  # [N, 1024, T]
    kernel = rng.normal(0, 1.0 / 3, (D_MODEL, 1, CONV_KERNEL)).astype(np.float32)
    y = g.op("Conv", [y, g.const(kernel, "dw"), g.const(np.zeros(D_MODEL, np.float32), "dwb")],
             kernel_shape=[CONV_KERNEL], pads=[CONV_KERNEL // 2, CONV_KERNEL // 2], group=D_MODEL)
    y = g.op("BatchNormalization", [y, g.const(np.ones(D_MODEL, np.float32), "bn_s"),
                                    g.const(np.zeros(D_MODEL, np.float32), "bn_b"),
                                    g.const(np.zeros(D_MODEL, np.float32), "bn_m"),
                                    g.const(np.ones(D_MODEL, np.float32), "bn_v")])
    y = g.op("Transpose", [g.swish(y)], perm=[0, 2, 1])
    return g.op("Add", [x, g.dense(y, D_MODEL, D_MODEL, signed=False)])


def encoder(path, metadata):
    g = Graph()
    x = g.op("Unsqueeze", [g.op("Transpose", ["audio_signal"], perm=[0, 2, 1]),
                           g.const(np.array([1], np.int64), "ax")])  # [N, 1, T, 128]
    x = g.op("Relu", [g.conv2d(x, 1, SUB_CHANNELS, 1)])
    x = g.op("Relu", [g.pointwise2d(g.conv2d(x, SUB_CHANNELS, SUB_CHANNELS, SUB_CHANNELS), SUB_CHANNELS)])
    x = g.op("Relu", [g.pointwise2d(g.conv2d(x, SUB_CHANNELS, SUB_CHANNELS, SUB_CHANNELS), SUB_CHANNELS)])
    frames = g.shape_of(x, 2)  # T / 8
    x = g.op("Transpose", [x], perm=[0, 2, 1, 3])  # [N, T/8, 256, 16]
    flat_shape = g.op("Concat", [g.const(np.array([1], np.int64), "n"), frames,
                                 g.const(np.array([SUB_CHANNELS * FEATURES // SUBSAMPLING], np.int64), "f")], axis=0)
    x = g.dense(g.op("Reshape", [x, flat_shape]), SUB_CHANNELS * FEATURES // SUBSAMPLING, D_MODEL, signed=False)

    # The relative-position table, cut to the 2T-1 positions of this window.
    table = rng.normal(0, 1, (1, 2 * MAX_POSITIONS - 1, D_MODEL)).astype(np.float16).astype(np.float32)
    centre = g.const(np.array([MAX_POSITIONS - 1], np.int64), "centre")
    one = g.const(np.array([1], np.int64), "one")
    start = g.op("Sub", [g.op("Add", [centre, one]), frames])
    end = g.op("Add", [centre, frames])
    positions = g.op("Slice", [g.const(table, "pos"), start, end, one])

    for _ in range(BLOCKS):
        x = feed_forward(g, x)
        x = attention(g, x, positions, frames)
        x = convolution(g, x)
        x = feed_forward(g, x)
        x = g.layer_norm(x, D_MODEL)
    g.nodes.append(helper.make_node("Transpose", [x], ["outputs"], perm=[0, 2, 1]))

    # Lengths through the three stride-2 convolutions: (L - 1) / 2 + 1 each.
    length = "length"
    for _ in range(3):
        length = g.op("Add", [g.op("Div", [g.op("Sub", [length, g.const(np.array(1, np.int64), "one")]),
                                           g.const(np.array(2, np.int64), "two")]),
                              g.const(np.array(1, np.int64), "one")])
    g.nodes.append(helper.make_node("Identity", [length], ["encoded_lengths"]))
    save(g,
         [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", FEATURES, "T"]),
          helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])],
         [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", D_MODEL, "T_out"]),
          helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])],
         path, metadata, "parakeet_sized_encoder")


def decoder(path):
    g = Graph()
    embedding = rng.normal(0, 1, (TOKENS, PRED)).astype(np.float32)
    ids = g.op("Cast", ["targets"], to=TensorProto.INT64)
    y = g.op("Gather", [g.const(embedding, "emb"), ids], axis=0)  # [N, 1, 640]
    y = g.op("Transpose", [y], perm=[1, 0, 2])  # [1, N, 640]
    hs = g.op("Split", ["states.1", g.const(np.array([1, 1], np.int64), "sp")], outputs=2, axis=0)
    cs = g.op("Split", ["onnx::Slice_3", g.const(np.array([1, 1], np.int64), "sp")], outputs=2, axis=0)
    out_h, out_c = [], []
    for layer in range(LAYERS):
        w = rng.normal(0, 1.0 / np.sqrt(PRED), (1, 4 * PRED, PRED)).astype(np.float32)
        r = rng.normal(0, 1.0 / np.sqrt(PRED), (1, 4 * PRED, PRED)).astype(np.float32)
        b = np.zeros((1, 8 * PRED), np.float32)
        seq, h, c = g.op("LSTM", [y, g.const(w, "lw"), g.const(r, "lr"), g.const(b, "lb"), "", hs[layer], cs[layer]],
                         outputs=3, hidden_size=PRED)
        y = g.op("Squeeze", [seq, g.const(np.array([1], np.int64), "ax")])  # [1, N, 640]
        out_h.append(h)
        out_c.append(c)
    g.nodes.append(helper.make_node("Transpose", [y], ["outputs"], perm=[1, 2, 0]))  # [N, 640, 1]
    g.nodes.append(helper.make_node("Identity", ["target_length"], ["prednet_lengths"]))
    g.nodes.append(helper.make_node("Concat", out_h, ["states"], axis=0))
    g.nodes.append(helper.make_node("Concat", out_c, ["162"], axis=0))
    save(g,
         [helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", 1]),
          helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
          helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [LAYERS, "N", PRED]),
          helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [LAYERS, "N", PRED])],
         [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", PRED, 1]),
          helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["N"]),
          helper.make_tensor_value_info("states", TensorProto.FLOAT, [LAYERS, "N", PRED]),
          helper.make_tensor_value_info("162", TensorProto.FLOAT, [LAYERS, "N", PRED])],
         path, name="parakeet_sized_decoder")


def joiner(path):
    g = Graph()
    f = g.dense(g.op("Transpose", ["encoder_outputs"], perm=[0, 2, 1]), D_MODEL, PRED, signed=True)  # [N, 1, 640]
    p = g.dense(g.op("Transpose", ["decoder_outputs"], perm=[0, 2, 1]), PRED, PRED, signed=True)
    f = g.op("Unsqueeze", [f, g.const(np.array([2], np.int64), "ax")])  # [N, 1, 1, 640]
    p = g.op("Unsqueeze", [p, g.const(np.array([1], np.int64), "ax")])
    hidden = g.op("Relu", [g.op("Add", [f, p])])
    logits = g.dense(hidden, PRED, TOKENS + len(DURATIONS), signed=True, bias=False)
    bias = rng.normal(0, 0.5, TOKENS + len(DURATIONS)).astype(np.float32)
    bias[VOCAB] = 6.0  # the blank
    bias[TOKENS:] = [-2.0, 1.5, 2.0, 1.5, 0.0]
    g.nodes.append(helper.make_node("Add", [logits, g.const(bias, "b")], ["outputs"]))
    save(g,
         [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", D_MODEL, 1]),
          helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", PRED, 1])],
         [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, 1, TOKENS + len(DURATIONS)])],
         path, name="parakeet_sized_joiner")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest_path = os.path.join(out, "manifest.json")
    if os.path.exists(manifest_path):
        os.remove(manifest_path)
    metadata = {
        "vocab_size": VOCAB,
        "normalize_type": "per_feature",
        "pred_rnn_layers": LAYERS,
        "pred_hidden": PRED,
        "subsampling_factor": SUBSAMPLING,
        "model_type": "EncDecRNNTBPEModel",
        "version": "2",
        "model_author": "tessarine-bench",
        "url": "synthetic-parakeet-tdt-0.6b-v3-sized",
        "comment": "random weights, the published shape, for timing",
        "feat_dim": FEATURES,
    }
    encoder(os.path.join(out, "encoder.int8.onnx"), metadata)
    decoder(os.path.join(out, "decoder.int8.onnx"))
    joiner(os.path.join(out, "joiner.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8", newline="\n") as f:
        for i in range(VOCAB):
            f.write("\u2581t%d %d\n" % (i, i))
        f.write("<blk> %d\n" % VOCAB)
    names = ["encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"]
    manifest = {"sha256": {name: sha256(os.path.join(out, name)) for name in names}}
    with open(manifest_path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
    os.replace(manifest_path + ".tmp", manifest_path)


if __name__ == "__main__":
    main()
