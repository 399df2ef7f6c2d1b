#!/usr/bin/python3
"""Writes tiny ONNX speech models that the real sherpa-onnx recognisers load and run.

Each recogniser says a fixed text whatever it hears: the logits depend on the last token only (a
one-hot table naming the next token), and the audio passes through at a tiny scale so that
every input is used but never decides. The speaker model's voice print is the spectral shape
of the phrase, so different sounds give different prints. The files are named as the model
folder expects.

usage: make_test_models.py FOLDER KIND [--text WORDS] [--multilingual] [--set KEY=VALUE] [--drop KEY]
  KIND: whisper, moonshine, transducer, nemotron, speaker
  whisper --multilingual: languages en, de, fr; detection picks fr
  nemotron --multilingual: a prompt_index input; "de" says the words in German
  speaker --set/--drop: replace or leave out an entry of the speaker model's metadata
"""

import argparse
import base64
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
NEXT = 10.0    # weight of the "next token" table
AUDIO = 0.01   # weight of the audio path


class Graph:
    """A small builder over onnx.helper with generated value names."""

    def __init__(self):
        self.nodes = []
        self.inits = []
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, array, hint="c"):
        n = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def op(self, op_type, inputs, hint=None, **attrs):
        out = self.name(hint or op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def alias(self, source, target):
        self.nodes.append(helper.make_node("Identity", [source], [target]))

    def save(self, path, inputs, outputs, metadata=None):
        graph = helper.make_graph(self.nodes, "tiny", inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        if metadata:
            helper.set_model_props(model, {k: str(v) for k, v in metadata.items()})
        onnx.checker.check_model(model)
        onnx.save(model, path)

    # A float scalar from any float tensor, scaled: keeps an input in use without deciding.
    def faint(self, tensor, scale=AUDIO):
        mean = self.op("ReduceMean", [tensor], keepdims=0)
        return self.op("Mul", [mean, self.const(np.float32(scale))])

    # The same for an integer tensor.
    def faint_int(self, tensor):
        as_float = self.op("Cast", [tensor], to=TensorProto.FLOAT)
        return self.faint(as_float, 0.0)


def value(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def next_table(size, chain, scale=NEXT):
    """table[a] is one-hot (times scale) on the token that follows a."""
    table = np.zeros((size, size), dtype=np.float32)
    for a, b in chain:
        table[a, b] = scale
    return table


def pairs(sequence):
    return list(zip(sequence, sequence[1:]))


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


# ------------------------------------------------------------------------------------------
# Whisper: encoder (mel -> cross k/v) and decoder (tokens, caches -> logits).

def whisper(folder, words, multilingual):
    specials = {"eot": 0, "sot": 0, "translate": 0, "transcribe": 0, "no_speech": 0, "no_timestamps": 0}
    # ids: 0 blank " ", then the words, then the special tokens
    word_ids = list(range(1, 1 + len(words)))
    nxt = 1 + len(words)
    specials["eot"] = nxt
    specials["sot"] = nxt + 1
    languages = ["en", "de", "fr"] if multilingual else []
    language_ids = list(range(nxt + 2, nxt + 2 + len(languages)))
    at = nxt + 2 + len(languages)
    for key in ("translate", "transcribe", "no_speech", "no_timestamps"):
        specials[key] = at
        at += 1
    vocab = at
    n_text_layer, n_text_ctx, n_text_state = 1, 64, 8
    cross_shape = [1, 1, "T", n_text_state]

    chain = pairs([specials["no_timestamps"]] + word_ids + [specials["eot"]])
    if multilingual:
        chain.append((specials["sot"], language_ids[2]))  # detection finds "fr"
    table = next_table(vocab, chain)

    g = Graph()
    mel = "mel"
    projection = g.const(np.full((80, n_text_state), 1.0 / 80, dtype=np.float32))
    frames = g.op("Transpose", [mel], perm=[0, 2, 1])                  # [1, T, 80]
    states = g.op("MatMul", [frames, projection])                      # [1, T, S]
    cross = g.op("Unsqueeze", [states, g.const(np.array([0], dtype=np.int64))])  # [1, 1, T, S]
    g.alias(cross, "cross_k")
    g.alias(cross, "cross_v")
    g.save(os.path.join(folder, "encoder.onnx"),
           [value(mel, TensorProto.FLOAT, [1, 80, "T"])],
           [value("cross_k", TensorProto.FLOAT, cross_shape), value("cross_v", TensorProto.FLOAT, cross_shape)],
           metadata={
               "model_type": "whisper-tiny",
               "n_mels": 80, "n_audio_ctx": 1500, "n_audio_state": n_text_state,
               "n_audio_head": 1, "n_audio_layer": 1,
               "n_vocab": vocab, "n_text_layer": n_text_layer, "n_text_ctx": n_text_ctx,
               "n_text_state": n_text_state, "n_text_head": 1,
               "eot": specials["eot"], "sot": specials["sot"], "translate": specials["translate"],
               "transcribe": specials["transcribe"], "no_speech": specials["no_speech"],
               "no_timestamps": specials["no_timestamps"], "blank_id": 0,
               "sot_prev": specials["sot"], "sot_lm": specials["sot"],
               "is_multilingual": 1 if multilingual else 0,
               "sot_sequence": ",".join(str(i) for i in (
                   [specials["sot"], language_ids[0], specials["transcribe"]] if multilingual
                   else [specials["sot"]])),
               **({"all_language_tokens": ",".join(map(str, language_ids)),
                   "all_language_codes": ",".join(languages)} if multilingual else {}),
           })

    g = Graph()
    logits = g.op("Gather", [g.const(table), "tokens"], axis=0)      # [1, n, V]
    audio = g.op("Add", [g.faint("cross_k_in"), g.faint("cross_v_in")])
    caches = g.op("Add", [g.faint("self_k_in", 0.0), g.faint("self_v_in", 0.0)])
    offset = g.faint_int("offset")
    bias = g.op("Add", [g.op("Add", [audio, caches]), offset])
    g.nodes.append(helper.make_node("Add", [logits, bias], ["logits"]))
    g.alias("self_k_in", "self_k_out")
    g.alias("self_v_in", "self_v_out")
    cache_shape = [n_text_layer, 1, n_text_ctx, n_text_state]
    g.save(os.path.join(folder, "decoder.onnx"),
           [value("tokens", TensorProto.INT64, [1, "n"]),
            value("self_k_in", TensorProto.FLOAT, cache_shape),
            value("self_v_in", TensorProto.FLOAT, cache_shape),
            value("cross_k_in", TensorProto.FLOAT, cross_shape),
            value("cross_v_in", TensorProto.FLOAT, cross_shape),
            value("offset", TensorProto.INT64, [1])],
           [value("logits", TensorProto.FLOAT, [1, "n", vocab]),
            value("self_k_out", TensorProto.FLOAT, cache_shape),
            value("self_v_out", TensorProto.FLOAT, cache_shape)])

    # The whisper token list is base64 of the token's bytes; the specials are left out.
    lines = [f"{base64.b64encode(b' ').decode()} 0"]
    lines += [f"{base64.b64encode((' ' + w).encode()).decode()} {i}" for w, i in zip(words, word_ids)]
    write_lines(os.path.join(folder, "tokens.txt"), lines)


# ------------------------------------------------------------------------------------------
# Moonshine v1: preprocess, encode, uncached and cached decoders; sos 1, eos 2.

def moonshine(folder, words):
    sos, eos = 1, 2
    word_ids = list(range(3, 3 + len(words)))
    vocab = 3 + len(words)
    table = next_table(vocab, pairs([sos] + word_ids + [eos]))

    g = Graph()
    hop = g.op("Slice", ["samples", g.const(np.array([0], dtype=np.int64)),
                         g.const(np.array([2**62], dtype=np.int64)), g.const(np.array([1], dtype=np.int64)),
                         g.const(np.array([384], dtype=np.int64))])           # [1, T]
    g.nodes.append(helper.make_node("Unsqueeze", [hop, g.const(np.array([2], dtype=np.int64))], ["features"]))
    g.save(os.path.join(folder, "preprocess.onnx"),
           [value("samples", TensorProto.FLOAT, [1, "N"])],
           [value("features", TensorProto.FLOAT, [1, "T", 1])])

    g = Graph()
    scaled = g.op("Mul", ["features", g.const(np.float32(1.0))])
    length = g.faint_int("features_len")
    g.nodes.append(helper.make_node("Add", [scaled, length], ["encoder_out"]))
    g.save(os.path.join(folder, "encode.int8.onnx"),
           [value("features", TensorProto.FLOAT, [1, "T", 1]), value("features_len", TensorProto.INT32, [1])],
           [value("encoder_out", TensorProto.FLOAT, [1, "T", 1])])

    def decoder(path, cached):
        g = Graph()
        logits = g.op("Gather", [g.const(table), "token"], axis=0)          # [1, 1, V]
        bias = g.op("Add", [g.faint("encoder_out"), g.faint_int("seq_len")])
        inputs = [value("token", TensorProto.INT32, [1, 1]),
                  value("encoder_out", TensorProto.FLOAT, [1, "T", 1]),
                  value("seq_len", TensorProto.INT32, [1])]
        if cached:
            bias = g.op("Add", [bias, g.faint("state_in", 0.0)])
            inputs.append(value("state_in", TensorProto.FLOAT, [1, 1]))
        g.nodes.append(helper.make_node("Add", [logits, bias], ["logits"]))
        g.nodes.append(helper.make_node("Reshape", [bias, g.const(np.array([1, 1], dtype=np.int64))], ["state_out"]))
        g.save(path, inputs,
               [value("logits", TensorProto.FLOAT, [1, 1, vocab]), value("state_out", TensorProto.FLOAT, [1, 1])])

    decoder(os.path.join(folder, "uncached_decode.int8.onnx"), cached=False)
    decoder(os.path.join(folder, "cached_decode.int8.onnx"), cached=True)
    lines = ["<unk> 0", "<s> 1", "</s> 2"] + [f"\u2581{w} {i}" for w, i in zip(words, word_ids)]
    write_lines(os.path.join(folder, "tokens.txt"), lines)


# ------------------------------------------------------------------------------------------
# NeMo transducers, offline and streaming. The encoder works in vocabulary space (D = V), so a
# language prompt can add a push towards its first word straight onto the encoder output.

def transducer_tokens(words_by_language):
    symbols = []
    for words in words_by_language:
        for w in words:
            if w not in symbols:
                symbols.append(w)
    ids = {w: i + 1 for i, w in enumerate(symbols)}  # 0 is <unk>, blank comes last
    blank = len(symbols) + 1
    return ids, blank, blank + 1


def transducer_decoder_and_joiner(g_table, vocab, folder, static_joiner):
    hidden, layers = 4, 1
    g = Graph()
    picked = g.op("Gather", [g.const(g_table), "targets"], axis=0)          # [N, 1, V]
    lengths = g.faint_int("target_length")
    states = g.op("Add", [g.faint("state0_in", 0.0), g.faint("state1_in", 0.0)])
    shifted = g.op("Add", [picked, g.op("Add", [lengths, states])])
    g.nodes.append(helper.make_node("Transpose", [shifted], ["decoder_out"], perm=[0, 2, 1]))  # [N, V, 1]
    g.alias("target_length", "prednet_lengths")
    g.alias("state0_in", "state0_out")
    g.alias("state1_in", "state1_out")
    state_shape = [layers, "N", hidden]
    g.save(os.path.join(folder, "decoder.int8.onnx"),
           [value("targets", TensorProto.INT32, ["N", 1]), value("target_length", TensorProto.INT32, ["N"]),
            value("state0_in", TensorProto.FLOAT, state_shape), value("state1_in", TensorProto.FLOAT, state_shape)],
           [value("decoder_out", TensorProto.FLOAT, ["N", vocab, 1]),
            value("prednet_lengths", TensorProto.INT32, ["N"]),
            value("state0_out", TensorProto.FLOAT, state_shape), value("state1_out", TensorProto.FLOAT, state_shape)])

    g = Graph()
    flat = g.const(np.array([1, vocab], dtype=np.int64))
    enc = g.op("Reshape", ["encoder_frame", flat])
    dec = g.op("Reshape", ["decoder_frame", flat])
    g.nodes.append(helper.make_node("Add", [enc, dec], ["logits"]))
    g.save(os.path.join(folder, "joiner.int8.onnx"),
           [value("encoder_frame", TensorProto.FLOAT, [1, vocab, 1]),
            value("decoder_frame", TensorProto.FLOAT, [1, vocab, 1])],
           [value("logits", TensorProto.FLOAT, [1, vocab] if static_joiner else [1, "V"])])
    return layers, hidden


def audio_to_vocab(g, features, vocab):
    """[N, 80, T] features -> [N, V, ceil(T/8)] faint scores (subsampling 8)."""
    sub = g.op("Slice", [features, g.const(np.array([0], dtype=np.int64)),
                         g.const(np.array([2**62], dtype=np.int64)), g.const(np.array([2], dtype=np.int64)),
                         g.const(np.array([8], dtype=np.int64))])                   # [N, 80, T']
    frames = g.op("Transpose", [sub], perm=[0, 2, 1])                              # [N, T', 80]
    scores = g.op("MatMul", [frames, g.const(np.full((80, vocab), AUDIO / 80, dtype=np.float32))])
    return g.op("Transpose", [scores], perm=[0, 2, 1])                             # [N, V, T']


def write_transducer_tokens(folder, ids, blank):
    lines = ["<unk> 0"] + [f"\u2581{w} {i}" for w, i in ids.items()] + [f"<blk> {blank}"]
    write_lines(os.path.join(folder, "tokens.txt"), lines)


def transducer(folder, words):
    ids, blank, vocab = transducer_tokens([words])
    table = next_table(vocab, pairs([blank] + [ids[w] for w in words] + [blank]))
    g = Graph()
    scores = audio_to_vocab(g, "features", vocab)
    g.nodes.append(helper.make_node("Identity", [scores], ["encoded"]))
    eight = g.const(np.array(8, dtype=np.int64))
    seven = g.const(np.array(7, dtype=np.int64))
    g.nodes.append(helper.make_node("Div", [g.op("Add", ["features_len", seven]), eight], ["encoded_len"]))
    layers, hidden = transducer_decoder_and_joiner(table, vocab, folder, static_joiner=True)
    g.save(os.path.join(folder, "encoder.int8.onnx"),
           [value("features", TensorProto.FLOAT, ["N", 80, "T"]), value("features_len", TensorProto.INT64, ["N"])],
           [value("encoded", TensorProto.FLOAT, ["N", vocab, "T2"]), value("encoded_len", TensorProto.INT64, ["N"])],
           metadata={"vocab_size": vocab - 1, "subsampling_factor": 8, "pred_rnn_layers": layers,
                     "pred_hidden": hidden, "normalize_type": "NA"})
    write_transducer_tokens(folder, ids, blank)


GERMAN = {"hello": "hallo", "world": "welt"}


def nemotron(folder, words, multilingual):
    german = [GERMAN.get(w, w) for w in words]
    ids, blank, vocab = transducer_tokens([words, german] if multilingual else [words])
    chain = pairs([ids[w] for w in words] + [blank])
    if multilingual:
        chain += pairs([ids[w] for w in german] + [blank])
    else:
        chain.append((blank, ids[words[0]]))
    table = next_table(vocab, chain, scale=2 * NEXT)

    window, shift = 16, 8
    c_channel, c_time = (1, 2, 4), (1, 4, 2)
    g = Graph()
    scores = audio_to_vocab(g, "features", vocab)
    inputs = [value("features", TensorProto.FLOAT, ["B", 80, window]),
              value("length", TensorProto.INT64, ["B"]),
              value("cache_last_channel", TensorProto.FLOAT, ["B", *c_channel]),
              value("cache_last_time", TensorProto.FLOAT, ["B", *c_time]),
              value("cache_last_channel_len", TensorProto.INT64, ["B"])]
    metadata = {"vocab_size": vocab - 1, "window_size": window, "chunk_shift": shift,
                "subsampling_factor": 8, "pred_rnn_layers": 1, "pred_hidden": 4, "normalize_type": "NA"}
    for i, d in enumerate(c_channel, 1):
        metadata[f"cache_last_channel_dim{i}"] = d
    for i, d in enumerate(c_time, 1):
        metadata[f"cache_last_time_dim{i}"] = d
    used = g.op("Add", [g.op("Add", [g.faint("cache_last_channel", 0.0), g.faint("cache_last_time", 0.0)]),
                        g.op("Add", [g.faint_int("length"), g.faint_int("cache_last_channel_len")])])
    scores = g.op("Add", [scores, used])
    if multilingual:
        # prompts: en 0, de 1, fr 2, auto 3; each pushes its language's first word
        prompts = np.zeros((4, vocab), dtype=np.float32)
        prompts[0, ids[words[0]]] = NEXT
        prompts[1, ids[german[0]]] = NEXT
        prompts[2, ids[words[0]]] = NEXT
        prompts[3, ids[words[0]]] = NEXT
        push = g.op("Gather", [g.const(prompts), "prompt_index"], axis=0)             # [B, V]
        push = g.op("Unsqueeze", [push, g.const(np.array([2], dtype=np.int64))])      # [B, V, 1]
        scores = g.op("Add", [scores, push])
        inputs.append(value("prompt_index", TensorProto.INT64, ["B"]))
        metadata["prompt_dictionary"] = '{"en-US": 0, "de-DE": 1, "fr-FR": 2, "auto": 3}'
        metadata["auto_prompt_id"] = 3
    g.nodes.append(helper.make_node("Identity", [scores], ["encoded"]))
    g.alias("length", "encoded_len")
    g.alias("cache_last_channel", "next_cache_last_channel")
    g.alias("cache_last_time", "next_cache_last_time")
    g.alias("cache_last_channel_len", "next_cache_last_channel_len")
    transducer_decoder_and_joiner(table, vocab, folder, static_joiner=False)
    g.save(os.path.join(folder, "encoder.int8.onnx"), inputs,
           [value("encoded", TensorProto.FLOAT, ["B", vocab, "T2"]),
            value("encoded_len", TensorProto.INT64, ["B"]),
            value("next_cache_last_channel", TensorProto.FLOAT, ["B", *c_channel]),
            value("next_cache_last_time", TensorProto.FLOAT, ["B", *c_time]),
            value("next_cache_last_channel_len", TensorProto.INT64, ["B"])],
           metadata=metadata)
    write_transducer_tokens(folder, ids, blank)


# ------------------------------------------------------------------------------------------
# Speaker embedding (wespeaker layout): fbank [N, T, 80] -> print [N, D]. The mean over time,
# less its mean over the bins (the loudness every sound shares), through a fixed projection.

SPEAKER_DIM = 192


def speaker(folder, changes, dropped):
    projection = np.random.default_rng(7).standard_normal((80, SPEAKER_DIM)).astype(np.float32)
    g = Graph()
    mean = g.op("ReduceMean", ["feats"], axes=[1], keepdims=0)                     # [N, 80]
    level = g.op("ReduceMean", [mean], axes=[1], keepdims=1)                       # [N, 1]
    shape = g.op("Sub", [mean, level])
    g.nodes.append(helper.make_node("MatMul", [shape, g.const(projection)], ["embs"]))
    metadata = {"framework": "wespeaker", "output_dim": SPEAKER_DIM, "sample_rate": 16000,
                "normalize_samples": 0, "language": "English"}
    metadata.update(changes)
    for key in dropped:
        metadata.pop(key, None)
    g.save(os.path.join(folder, "model.onnx"),
           [value("feats", TensorProto.FLOAT, ["N", "T", 80])],
           [value("embs", TensorProto.FLOAT, ["N", SPEAKER_DIM])],
           metadata=metadata)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("kind", choices=["whisper", "moonshine", "transducer", "nemotron", "speaker"])
    parser.add_argument("--text", default="hello world")
    parser.add_argument("--multilingual", action="store_true")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--drop", action="append", default=[], metavar="KEY")
    args = parser.parse_args()
    if args.kind == "speaker":
        if any("=" not in change for change in args.set):
            sys.exit("--set takes KEY=VALUE")
        os.makedirs(args.folder, exist_ok=True)
        speaker(args.folder, dict(change.split("=", 1) for change in args.set), args.drop)
        return
    words = args.text.split()
    if not words:
        sys.exit("the text needs at least one word")
    os.makedirs(args.folder, exist_ok=True)
    if args.kind == "whisper":
        whisper(args.folder, words, args.multilingual)
    elif args.kind == "moonshine":
        moonshine(args.folder, words)
    elif args.kind == "transducer":
        transducer(args.folder, words)
    else:
        nemotron(args.folder, words, args.multilingual)


if __name__ == "__main__":
    main()
