#!/usr/bin/python3
"""Writes a synthetic Parakeet-shaped TDT transducer for the sherpa-onnx tests.

    make_synthetic_tdt.py OUTPUT_FOLDER

The three graphs have the inputs, outputs and encoder metadata the library
reads for a NeMo TDT model (vocab_size without the blank, subsampling 8,
two prediction-network layers, 128 features, a model address naming "tdt"),
but no weights to speak of: the encoder gives each output frame its own index
(one frame per 8 feature frames, 0.08 s), the decoder's output is the last
token emitted, and the joiner looks the frame up in a fixed script of
(token, duration) pairs, giving the blank once the decoder has seen the
scripted token. Decoding any window therefore yields the script's tokens that
fall inside it, at known frames with known durations, whatever the audio.

Besides encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx and tokens.txt
the folder receives faulty variants for the error tests (encoder-no-tdt,
encoder-no-layers, joiner-no-durations) and manifest.json with every file's
SHA-256 and the script itself. Its subfolder "words" holds the same model with
a plainer script of three words, for the tests of the transducer engine.

Needs Debian's python3-onnx (and python3-numpy).
"""

import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7
FEATURES = 128
SUBSAMPLING = 8
LAYERS = 2
HIDDEN = 1
MAX_FRAMES = 160  # 12.8 s of encoder frames
DURATIONS = [0, 1, 2, 3, 4]

# Vocabulary: <unk>, the 256 byte tokens, a few word pieces, the blank last.
PIECES = ["\u2581", "\u2581hello", "\u2581wor", "ld", ",", "\u2581gar", "on", "a", "!", "\u2581bye"]
SYMBOLS = ["<unk>"] + ["<0x%02X>" % b for b in range(256)] + PIECES + ["<blk>"]
ID = {s: i for i, s in enumerate(SYMBOLS)}
BLANK = len(SYMBOLS) - 1

# Encoder frame -> (token, index into DURATIONS). Other frames: blank, duration 1.
SCRIPT = {
    5: ("\u2581hello", 4),
    10: ("\u2581wor", 2),
    12: ("ld", 3),
    15: (",", 1),
    20: ("\u2581gar", 1),
    21: ("<0xC3>", 1),
    22: ("<0xA7>", 1),
    23: ("on", 2),
    30: ("\u2581", 1),
    31: ("a", 0),
    32: ("!", 1),
    40: ("<unk>", 1),
    90: ("\u2581bye", 4),
}

# A plainer script for the tests of the transducer engine on this toolkit:
# three words within the first two seconds.
WORDS_SCRIPT = {
    5: ("\u2581hello", 4),
    10: ("\u2581wor", 2),
    12: ("ld", 3),
    20: ("\u2581bye", 4),
}


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_value"))


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="tessarine-tests")
    model.ir_version = IR_VERSION
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path, metadata):
    nodes = [
        const("two", np.array(2, dtype=np.int64)),
        const("seven", np.array(7, dtype=np.int64)),
        const("eight", np.array(8, dtype=np.int64)),
        const("zero", np.array(0, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("one_1d", np.array([1], dtype=np.int64)),
        const("axis0", np.array([0], dtype=np.int64)),
        helper.make_node("Shape", ["audio_signal"], ["shape"]),
        helper.make_node("Gather", ["shape", "two"], ["frames_in"], axis=0),
        helper.make_node("Gather", ["shape", "zero"], ["batch"], axis=0),
        helper.make_node("Add", ["frames_in", "seven"], ["padded"]),
        helper.make_node("Div", ["padded", "eight"], ["frames_out"]),
        helper.make_node("Range", ["zero", "frames_out", "one"], ["indices"]),
        helper.make_node("Cast", ["indices"], ["indices_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["batch", "axis0"], ["batch_1d"]),
        helper.make_node("Unsqueeze", ["frames_out", "axis0"], ["frames_1d"]),
        helper.make_node("Concat", ["batch_1d", "one_1d", "frames_1d"], ["out_shape"], axis=0),
        helper.make_node("Expand", ["indices_f", "out_shape"], ["outputs"]),
        helper.make_node("Add", ["length", "seven"], ["length_padded"]),
        helper.make_node("Div", ["length_padded", "eight"], ["length_out"]),
        helper.make_node("Min", ["length_out", "frames_out"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes,
        "synthetic_encoder",
        [
            helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", FEATURES, "T"]),
            helper.make_tensor_value_info("length", TensorProto.INT64, ["N"]),
        ],
        [
            helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, "T_out"]),
            helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"]),
        ],
    )
    save(graph, path, metadata)


def decoder(path):
    nodes = [
        helper.make_node("Cast", ["targets"], ["targets_f"], to=TensorProto.FLOAT),
        const("out_shape", np.array([-1, HIDDEN, 1], dtype=np.int64)),
        helper.make_node("Reshape", ["targets_f", "out_shape"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["states.1"], ["states"]),
        helper.make_node("Identity", ["onnx::Slice_3"], ["162"]),
    ]
    graph = helper.make_graph(
        nodes,
        "synthetic_decoder",
        [
            helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", 1]),
            helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [LAYERS, "N", HIDDEN]),
            helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [LAYERS, "N", HIDDEN]),
        ],
        [
            helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", HIDDEN, 1]),
            helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("states", TensorProto.FLOAT, [LAYERS, "N", HIDDEN]),
            helper.make_tensor_value_info("162", TensorProto.FLOAT, [LAYERS, "N", HIDDEN]),
        ],
    )
    save(graph, path)


def joiner(path, script, durations=True):
    tokens = np.full(MAX_FRAMES, BLANK, dtype=np.int64)
    steps = np.full(MAX_FRAMES, DURATIONS.index(1), dtype=np.int64)
    for frame, (symbol, duration) in script.items():
        tokens[frame] = ID[symbol]
        steps[frame] = duration
    width = len(SYMBOLS) + (len(DURATIONS) if durations else 0)
    nodes = [
        const("flat", np.array([-1], dtype=np.int64)),
        const("first", np.array([0], dtype=np.int64)),
        const("script_tokens", tokens),
        const("script_steps", steps),
        const("token_depth", np.array([len(SYMBOLS)], dtype=np.int64)),
        const("duration_depth", np.array([len(DURATIONS)], dtype=np.int64)),
        const("on_off", np.array([0.0, 10.0], dtype=np.float32)),
        const("out_shape", np.array([-1, 1, 1, width], dtype=np.int64)),
        helper.make_node("Reshape", ["encoder_outputs", "flat"], ["encoder_flat"]),
        helper.make_node("Gather", ["encoder_flat", "first"], ["frame_f"], axis=0),
        helper.make_node("Cast", ["frame_f"], ["frame"], to=TensorProto.INT64),
        helper.make_node("Gather", ["script_tokens", "frame"], ["scripted"], axis=0),
        # The decoder's output is the last token emitted: once the scripted
        # token of this frame is out, the frame gives the blank and moves on
        # (so a duration of 0 emits its token once, as a trained model would).
        helper.make_node("Reshape", ["decoder_outputs", "flat"], ["decoder_flat"]),
        helper.make_node("Gather", ["decoder_flat", "first"], ["last_f"], axis=0),
        helper.make_node("Cast", ["last_f"], ["last"], to=TensorProto.INT64),
        helper.make_node("Equal", ["last", "scripted"], ["done"]),
        const("blank", np.array([BLANK], dtype=np.int64)),
        const("step_one", np.array([DURATIONS.index(1)], dtype=np.int64)),
        helper.make_node("Where", ["done", "blank", "scripted"], ["token"]),
        helper.make_node("OneHot", ["token", "token_depth", "on_off"], ["token_logits"], axis=-1),
    ]
    parts = ["token_logits"]
    if durations:
        nodes += [
            helper.make_node("Gather", ["script_steps", "frame"], ["scripted_step"], axis=0),
            helper.make_node("Where", ["done", "step_one", "scripted_step"], ["step"]),
            helper.make_node("OneHot", ["step", "duration_depth", "on_off"], ["duration_logits"], axis=-1),
        ]
        parts.append("duration_logits")
    nodes += [
        helper.make_node("Concat", parts, ["logits"], axis=-1),
        helper.make_node("Reshape", ["logits", "out_shape"], ["outputs"]),
    ]
    graph = helper.make_graph(
        nodes,
        "synthetic_joiner",
        [
            helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", 1, 1]),
            helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", HIDDEN, 1]),
        ],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, 1, width])],
    )
    save(graph, path)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_model(out, script, metadata, variants):
    os.makedirs(out, exist_ok=True)
    encoder(os.path.join(out, "encoder.int8.onnx"), metadata)
    decoder(os.path.join(out, "decoder.int8.onnx"))
    joiner(os.path.join(out, "joiner.int8.onnx"), script)
    if variants:
        encoder(os.path.join(out, "encoder-no-tdt.int8.onnx"), dict(metadata, url="synthetic-parakeet-rnnt"))
        encoder(os.path.join(out, "encoder-no-layers.int8.onnx"),
                {k: v for k, v in metadata.items() if k != "pred_rnn_layers"})
        joiner(os.path.join(out, "joiner-no-durations.int8.onnx"), script, durations=False)
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8", newline="\n") as f:
        for i, symbol in enumerate(SYMBOLS):
            f.write("%s %d\n" % (symbol, i))

    files = sorted(name for name in os.listdir(out) if name.endswith((".onnx", ".txt")))
    manifest = {
        "sha256": {name: sha256(os.path.join(out, name)) for name in files},
        "frame_seconds": 0.01 * SUBSAMPLING,
        "durations": DURATIONS,
        "script": [
            {"frame": frame, "symbol": symbol, "id": ID[symbol], "duration": DURATIONS[step]}
            for frame, (symbol, step) in sorted(script.items())
        ],
    }
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    metadata = {
        "vocab_size": BLANK,  # NeMo counts the tokens without the blank
        "normalize_type": "per_feature",
        "subsampling_factor": SUBSAMPLING,
        "model_type": "EncDecRNNTBPEModel",
        "version": "2",
        "model_author": "tessarine-tests",
        "url": "synthetic-parakeet-tdt",
        "comment": "synthetic transducer for tests, no weights",
        "pred_rnn_layers": LAYERS,
        "pred_hidden": HIDDEN,
        "feat_dim": FEATURES,
    }
    # The words model first: the main manifest, written last, marks the end.
    write_model(os.path.join(out, "words"), WORDS_SCRIPT, metadata, variants=False)
    write_model(out, SCRIPT, metadata, variants=True)


if __name__ == "__main__":
    main()
