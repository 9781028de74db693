#!/usr/bin/python3
"""Double-precision reference of one Tavlin synthesis, written from the model's
documented arithmetic and independent of the C++ engine.

usage: tavlin_reference.py DIR [--rope-pairing interleaved|halves]
DIR holds weights.safetensors, voice.npy, ids.txt (token ids, blank-separated)
and params.json {"max_frames", "seed", "temp", "cfg", "end_threshold"}.
Writes DIR/reference_z.f64 (frames x latent_dim), DIR/reference_logits.f64
and DIR/reference_audio.f64 (all samples the session hands out, the final
zero chunk included), little-endian float64.
"""
import json
import math
import struct
import sys

import numpy as np


def load_safetensors(path):
    raw = open(path, "rb").read()
    (n,) = struct.unpack("<Q", raw[:8])
    header = json.loads(raw[8:8 + n])
    meta = header.pop("__metadata__", {})
    data = raw[8 + n:]
    tensors = {}
    for name, t in header.items():
        b, e = t["data_offsets"]
        dt = {"F32": "<f4", "F16": "<f2"}[t["dtype"]]
        tensors[name] = np.frombuffer(data[b:e], dtype=dt).astype(np.float64).reshape(t["shape"])
    return tensors, meta


class Rng:
    """xoshiro256** seeded with splitmix64 steps; 24-bit uniform floats."""

    M = (1 << 64) - 1

    def __init__(self, seed):
        self.s = []
        for i in range(4):
            z = (seed + (i + 1) * 0x9E3779B97F4A7C15) & self.M
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & self.M
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & self.M
            self.s.append(z ^ (z >> 31))

    @staticmethod
    def rotl(x, k):
        return ((x << k) | (x >> (64 - k))) & Rng.M

    def next_u64(self):
        s = self.s
        result = (self.rotl((s[1] * 5) & self.M, 7) * 9) & self.M
        t = (s[1] << 17) & self.M
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = self.rotl(s[3], 45)
        return result

    def uniform(self):
        return (self.next_u64() >> 40) * 2.0 ** -24


def layer_norm(x, w, b, eps):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def silu(x):
    return x / (1.0 + np.exp(-x))


def gelu_tanh(x):
    return 0.5 * x * (1.0 + np.tanh(math.sqrt(2.0 / math.pi) * (x + 0.044715 * x ** 3)))


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def main():
    folder = sys.argv[1]
    pairing = "interleaved"
    if "--rope-pairing" in sys.argv:
        pairing = sys.argv[sys.argv.index("--rope-pairing") + 1]
    W, meta = load_safetensors(folder + "/weights.safetensors")
    lm = json.loads(meta["lm_config"])
    dc = json.loads(meta["decoder_config"])
    sample_rate = int(meta["sample_rate"])
    delay = int(meta["output_delay"])
    params = json.loads(open(folder + "/params.json").read())
    ids = [int(t) for t in open(folder + "/ids.txt").read().split()]
    voice = np.load(folder + "/voice.npy").astype(np.float64)

    d, nh, L, H = lm["d_model"], lm["n_heads"], lm["latent_dim"], lm["head_dim"]
    hd = d // nh
    n_layers, depth = lm["n_layers"], lm["head_depth"]

    # ---- flow head time constant
    def time_embed(prefix, t):
        D = lm["head_time_dim"]
        half = D // 2
        f = np.exp(-math.log(lm["head_time_max_period"]) * np.arange(half) / half)
        e = np.concatenate([np.cos(f * t), np.sin(f * t)])
        h = silu(W[prefix + ".fc1.weight"] @ e + W[prefix + ".fc1.bias"])
        y = W[prefix + ".fc2.weight"] @ h + W[prefix + ".fc2.bias"]
        var = ((y - y.mean()) ** 2).sum() / (len(y) - 1)
        return y * W[prefix + ".norm.scale"] / math.sqrt(var + 1e-5)

    time_const = 0.5 * (time_embed("lm.head.time_embed.0", 0.0) + time_embed("lm.head.time_embed.1", 1.0))

    # ---- transformer
    freqs = np.power(lm["rope_max_period"], -2.0 * np.arange(hd // 2) / hd)

    def rope(x, pos):
        # x: (..., nh, hd)
        ang = freqs * pos
        c, s = np.cos(ang), np.sin(ang)
        y = x.copy()
        if pairing == "interleaved":
            a, b = x[..., 0::2], x[..., 1::2]
            y[..., 0::2] = a * c - b * s
            y[..., 1::2] = b * c + a * s
        else:
            a, b = x[..., : hd // 2], x[..., hd // 2:]
            y[..., : hd // 2] = a * c - b * s
            y[..., hd // 2:] = b * c + a * s
        return y

    class Stream:
        def __init__(self):
            self.k = [np.zeros((0, nh, hd)) for _ in range(n_layers)]
            self.v = [np.zeros((0, nh, hd)) for _ in range(n_layers)]

        def row(self, x):
            """One new row at the next position; returns the output before the out norm."""
            pos = self.k[0].shape[0]
            for i in range(n_layers):
                p = "lm.trunk.layers.%d" % i
                n = layer_norm(x, W[p + ".norm_attn.weight"], W[p + ".norm_attn.bias"], 1e-5)
                qkv = W[p + ".attn.qkv.weight"] @ n
                q = rope(qkv[:d].reshape(nh, hd), pos)
                k = rope(qkv[d:2 * d].reshape(nh, hd), pos)
                v = qkv[2 * d:].reshape(nh, hd)
                self.k[i] = np.concatenate([self.k[i], k[None]])
                self.v[i] = np.concatenate([self.v[i], v[None]])
                scores = np.einsum("hd,thd->ht", q, self.k[i]) / math.sqrt(hd)
                scores = np.exp(scores - scores.max(axis=1, keepdims=True))
                scores /= scores.sum(axis=1, keepdims=True)
                att = np.einsum("ht,thd->hd", scores, self.v[i]).reshape(d)
                x = x + W[p + ".attn.out.weight"] @ att
                n = layer_norm(x, W[p + ".norm_ff.weight"], W[p + ".norm_ff.bias"], 1e-5)
                x = x + W[p + ".ff_out.weight"] @ gelu_tanh(W[p + ".ff_in.weight"] @ n)
            return x

    def out_norm(x):
        return layer_norm(x, W["lm.out_norm.weight"], W["lm.out_norm.bias"], 1e-5)

    latent_bos = W["lm.latent_in.weight"] @ W["lm.bos_latent"]
    prefix = [W["lm.bos_voice"]] + [W["lm.voice_proj.weight"] @ f for f in voice]
    prefix += [W["lm.text_embed.weight"][i] for i in ids] + [latent_bos]
    cfg = params["cfg"]
    streams = [Stream()] if cfg == 1.0 else [Stream(), Stream()]
    hidden = []
    for r in prefix:
        last = streams[0].row(r)
    hidden.append(out_norm(last))
    if len(streams) == 2:
        streams[1].row(W["lm.bos_voice"])
        hidden.append(out_norm(streams[1].row(latent_bos)))

    def mix(hs):
        return hs[0] if len(hs) == 1 else (hs[0] - hs[1]) * cfg + hs[1]

    h = mix(hidden)

    # ---- flow head
    def flow(h, noise):
        c = W["lm.head.cond_proj.weight"] @ h + W["lm.head.cond_proj.bias"] + time_const
        s = silu(c)
        x = W["lm.head.in_proj.weight"] @ noise + W["lm.head.in_proj.bias"]
        for j in range(depth):
            p = "lm.head.blocks.%d" % j
            mod = W[p + ".ada.weight"] @ s + W[p + ".ada.bias"]
            shift, scale, gate = mod[:H], mod[H:2 * H], mod[2 * H:]
            n = layer_norm(x, W[p + ".norm.weight"], W[p + ".norm.bias"], 1e-6) * (scale + 1) + shift
            m = silu(W[p + ".fc1.weight"] @ n + W[p + ".fc1.bias"])
            x = x + (W[p + ".fc2.weight"] @ m + W[p + ".fc2.bias"]) * gate
        mod = W["lm.head.out.ada.weight"] @ s + W["lm.head.out.ada.bias"]
        n = layer_norm(x, np.ones(H), np.zeros(H), 1e-6) * (mod[H:] + 1) + mod[:H]
        return noise + W["lm.head.out.linear.weight"] @ n + W["lm.head.out.linear.bias"]

    rng = Rng(params["seed"])
    temp = params["temp"]

    def draw_noise():
        out = np.zeros(L)
        if not temp > 0:
            return out
        for i in range(0, L, 2):
            u1, u2 = rng.uniform(), rng.uniform()
            r = 5.7681074 if u1 == 0 else math.sqrt(-2 * math.log(u1))
            a = u2 * 2 * math.pi
            out[i] = math.cos(a) * r * math.sqrt(temp)
            if i + 1 < L:
                out[i + 1] = math.sin(a) * r * math.sqrt(temp)
        return out

    zs, logits = [], []
    for frame in range(params["max_frames"]):
        noise = draw_noise()
        z = flow(h, noise)
        logit = W["lm.eos.weight"][0] @ h + W["lm.eos.bias"][0]
        logits.append(logit)
        if logit > params["end_threshold"]:
            break
        zs.append(z)
        if frame + 1 < params["max_frames"]:
            row = W["lm.latent_in.weight"] @ z
            h = mix([out_norm(s.row(row)) for s in streams])

    # ---- decoder over the whole latent sequence at once (causal, zero history)
    Ld = dc["latent_dim"]
    K, N, hop, win = dc["kernel"], dc["n_fft"], dc["hop"], dc["win"]
    spf = 2 * sample_rate // dc["fps_x2"]
    U = spf // hop
    lat = np.array([z * W["lm.latent_std"] + W["lm.latent_mean"] for z in zs]).reshape(-1, Ld)

    def convnext(x, p):
        C = x.shape[1]
        w = W[p + ".dw.weight"].reshape(C, K)
        padded = np.concatenate([np.zeros((K - 1, C)), x])
        dw = np.stack([(padded[t:t + K] * w.T).sum(axis=0) for t in range(len(x))]) + W[p + ".dw.bias"]
        n = layer_norm(dw, W[p + ".norm.weight"], W[p + ".norm.bias"], 1e-5)
        y = gelu(n @ W[p + ".pw1.weight"].T + W[p + ".pw1.bias"]) @ W[p + ".pw2.weight"].T + W[p + ".pw2.bias"]
        return x + y * W[p + ".gamma"]

    x = lat @ W["decoder.in_proj.weight"].T + W["decoder.in_proj.bias"]
    for j in range(dc["n_low"]):
        x = convnext(x, "decoder.low.%d" % j)
    x = (x @ W["decoder.up.weight"].T + W["decoder.up.bias"]).reshape(-1, dc["d_high"])
    for j in range(dc["n_high"]):
        x = convnext(x, "decoder.high.%d" % j)
    x = layer_norm(x, W["decoder.head_norm.weight"], W["decoder.head_norm.bias"], 1e-5)
    head = x @ W["decoder.head.weight"].T + W["decoder.head.bias"]
    bins = N // 2 + 1
    mag = np.exp(np.clip(head[:, :bins], dc["logmag_min"], dc["logmag_max"]))
    spec = mag * np.exp(1j * head[:, bins:])
    frames = np.fft.irfft(spec, n=N, axis=1)[:, :win]
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(win) / win)
    total = len(frames) * hop
    acc = np.zeros(total + win)
    env = np.zeros(total + win)
    for f, fr in enumerate(frames):
        acc[f * hop:f * hop + win] += fr * window
        env[f * hop:f * hop + win] += window * window
    audio = acc[:total] / np.maximum(env[:total], 1e-8)
    if zs:
        audio = np.concatenate([audio[delay:], np.zeros(delay)])
    np.asarray(zs, dtype="<f8").tofile(folder + "/reference_z.f64")
    np.asarray(logits, dtype="<f8").tofile(folder + "/reference_logits.f64")
    np.asarray(audio, dtype="<f8").tofile(folder + "/reference_audio.f64")


if __name__ == "__main__":
    main()
