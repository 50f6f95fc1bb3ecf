#!/usr/bin/python3
"""Makes a set of synthetic tracks whose every beat time is known, to measure
the beat analysis against (bench/BeatGridScoreTool reads it).

    scripts/make-beat-set.py [--seed N] [--jobs N] [--only SUBSTRING] OUT_DIR

Writes one audio file per track (mostly MP3, some WAV and FLAC, a few at
48 kHz) and beside it NAME.truth, a small text file:

    file NAME.mp3
    category house
    steady 1            (0: no steady beat, no grid is the right answer)
    tempo 123.4         (one line per section; two for a tempo change)
    length 95.250000    (seconds)
    beats 196           (then that many beat times in seconds, one a line)

Beat times are the nominal starts of the beat's sounds, placed on whole
samples of the track's own rate. Everything is drawn from one seeded random
generator per track, so the same seed gives the same set. Needs NumPy and
ffmpeg (with libmp3lame); nothing is downloaded.
"""

import argparse
import concurrent.futures
import math
import os
import subprocess
import sys

import numpy as np

DEFAULT_SEED = 20261217
BEATS_PER_BAR = 4

# ---------------------------------------------------------------------------
# The set: (name, category, tempo(s), options). Tempos are beats per minute
# of the written beat; a half-time track is written at its beat, with the
# drums at half of it.
# ---------------------------------------------------------------------------
TRACKS = [
    ("house-01", "house", [123.4], {}),
    ("house-02", "house", [126.0], {"fmt": "wav"}),
    ("house-03", "house", [121.7], {"rate": 48000}),
    ("house-04", "house", [128.0], {}),
    ("house-05", "house", [124.85], {"fmt": "flac"}),
    ("techno-01", "techno", [127.35], {}),
    ("techno-02", "techno", [130.0], {}),
    ("techno-03", "techno", [125.0], {"fmt": "flac"}),
    ("techno-04", "techno", [129.2], {"rate": 48000}),
    ("metronomic-01", "metronomic", [124.0], {}),
    ("metronomic-02", "metronomic", [128.0], {"fmt": "wav"}),
    ("metronomic-03", "metronomic", [90.0], {}),
    ("hiphop-01", "hiphop", [88.8], {}),
    ("hiphop-02", "hiphop", [92.0], {}),
    ("hiphop-03", "hiphop", [93.5], {"fmt": "flac"}),
    ("hiphop-04", "hiphop", [86.0], {}),
    ("halftime-01", "halftime", [82.5], {}),
    ("halftime-02", "halftime", [90.0], {"rate": 48000}),
    ("breakbeat-01", "breakbeat", [132.0], {}),
    ("breakbeat-02", "breakbeat", [136.6], {}),
    ("breakbeat-03", "breakbeat", [128.5], {"fmt": "wav"}),
    ("breakbeat-04", "breakbeat", [110.25], {}),
    ("dnb-01", "dnb", [170.0], {}),
    ("dnb-02", "dnb", [172.5], {}),
    ("dnb-03", "dnb", [174.0], {"fmt": "flac"}),
    ("dnb-04", "dnb", [176.0], {}),
    ("onedrop-01", "onedrop", [76.0], {}),
    ("onedrop-02", "onedrop", [78.5], {}),
    ("onedrop-03", "onedrop", [82.0], {"fmt": "wav"}),
    ("swing-01", "swing", [100.0], {}),
    ("swing-02", "swing", [112.3], {}),
    ("swing-03", "swing", [96.0], {"rate": 48000}),
    ("sinekick-01", "sinekick", [122.0], {}),
    ("sinekick-02", "sinekick", [95.0], {}),
    ("intro-01", "intro", [124.0], {}),
    ("intro-02", "intro", [118.2], {}),
    ("intro-03", "intro", [90.0], {"fmt": "flac"}),
    ("tempochange-01", "tempochange", [120.0, 126.0], {}),
    ("tempochange-02", "tempochange", [128.0, 124.0], {}),
    ("tempochange-03", "tempochange", [90.0, 100.0], {}),
    ("quiet-01", "quiet", [125.5], {"style": "house", "master": "quiet"}),
    ("quiet-02", "quiet", [94.0], {"style": "hiphop", "master": "quiet"}),
    ("clipped-01", "clipped", [128.0], {"style": "techno", "master": "clipped"}),
    ("clipped-02", "clipped", [91.3], {"style": "hiphop", "master": "clipped"}),
    ("nobeat-piano", "nobeat", [], {}),
    ("nobeat-speech", "nobeat", [], {}),
    ("nobeat-noise", "nobeat", [], {}),
    ("nobeat-pad", "nobeat", [], {}),
    ("nobeat-clicks", "nobeat", [], {"fmt": "wav"}),
]

# Natural minor and major chord progressions, as semitone offsets of the
# chord's root from the key and the chord's quality.
PROGRESSIONS = [
    [(0, "m"), (8, "M"), (3, "M"), (10, "M")],
    [(0, "m"), (5, "m"), (10, "M"), (3, "M")],
    [(0, "m"), (0, "m"), (8, "M"), (7, "m")],
    [(0, "M"), (9, "m"), (5, "M"), (7, "M")],
    [(0, "m"), (3, "M"), (5, "m"), (8, "M")],
]


def midi_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def chord_notes(root, quality):
    third = 3 if quality == "m" else 4
    return [root, root + third, root + 7, root + 12 if quality == "M" else root + 10]


# ---------------------------------------------------------------------------
# Sounds: each returns a mono float array at `sr` starting at its onset.
# ---------------------------------------------------------------------------
def spectral_shape(x, sr, low_hz=None, high_hz=None, slope_hz=None):
    """Zero-phase band-limiting of a short sound through its spectrum. The
    sound is padded with silence first, so the filter's ringing before the
    onset wraps into the padding (cut off) and not onto the sound's end."""
    n = len(x)
    padded = n + 4096
    spectrum = np.fft.rfft(x, padded)
    freqs = np.fft.rfftfreq(padded, 1.0 / sr)
    gain = np.ones_like(freqs)
    if low_hz is not None:
        width = slope_hz or low_hz * 0.3
        gain *= 1.0 / (1.0 + np.exp(np.clip(-(freqs - low_hz) / width, -50.0, 50.0)))
    if high_hz is not None:
        width = slope_hz or high_hz * 0.3
        gain *= 1.0 / (1.0 + np.exp(np.clip((freqs - high_hz) / width, -50.0, 50.0)))
    return np.fft.irfft(spectrum * gain, padded)[:n]


def kick(rng, sr, sine_only=False):
    if sine_only:
        # A bare sine burst: no click, nothing above about 100 Hz.
        freq = rng.uniform(48.0, 58.0)
        dur = rng.uniform(0.35, 0.5)
        t = np.arange(int(dur * sr)) / sr
        env = np.exp(-t / rng.uniform(0.12, 0.2))
        attack = np.minimum(1.0, t / 0.004)
        body = np.sin(2 * math.pi * freq * t) * env * attack
        return fade_out(spectral_shape(body, sr, high_hz=95.0, slope_hz=6.0) * 0.95, sr)
    dur = rng.uniform(0.25, 0.45)
    t = np.arange(int(dur * sr)) / sr
    f_start = rng.uniform(110.0, 190.0)
    f_end = rng.uniform(42.0, 60.0)
    sweep = rng.uniform(0.025, 0.06)
    freq = f_end + (f_start - f_end) * np.exp(-t / sweep)
    phase = 2 * math.pi * np.cumsum(freq) / sr
    env = np.exp(-t / rng.uniform(0.08, 0.2))
    body = np.sin(phase) * env
    click_len = int(0.004 * sr)
    click = np.zeros_like(body)
    click[:click_len] = rng.standard_normal(click_len) * np.linspace(1, 0, click_len) * rng.uniform(0.1, 0.35)
    drive = rng.uniform(1.0, 2.5)
    return fade_out(np.tanh((body + click) * drive) / math.tanh(drive), sr)


def fade_out(sound, sr, seconds=0.01):
    """Ends a sound without a step (a step would click on every beat)."""
    n = min(len(sound), int(seconds * sr))
    sound[len(sound) - n:] *= np.linspace(1.0, 0.0, n)
    return sound


def hat(rng, sr, open_hat=False):
    dur = rng.uniform(0.25, 0.45) if open_hat else rng.uniform(0.03, 0.08)
    n = int(dur * sr)
    t = np.arange(n) / sr
    noise = rng.standard_normal(n)
    bright = rng.uniform(6000.0, 10000.0)
    shaped = spectral_shape(noise, sr, low_hz=bright, slope_hz=1500.0)
    env = np.exp(-t / (dur / 3.0))
    shaped *= env
    return shaped / (np.max(np.abs(shaped)) + 1e-9)


def snare(rng, sr, clap=False):
    dur = rng.uniform(0.18, 0.3)
    n = int(dur * sr)
    t = np.arange(n) / sr
    noise = spectral_shape(rng.standard_normal(n), sr, low_hz=rng.uniform(900, 1800), high_hz=9000.0)
    if clap:
        env = np.zeros(n)
        for k, offset in enumerate((0.0, 0.011, 0.022)):
            start = int(offset * sr)
            env[start:] += np.exp(-(t[: n - start]) / (0.006 if k < 2 else 0.06)) * (0.8 if k < 2 else 1.0)
        sound = noise * env
    else:
        tone_hz = rng.uniform(170.0, 240.0)
        tone = np.sin(2 * math.pi * tone_hz * t) * np.exp(-t / 0.05)
        sound = noise * np.exp(-t / rng.uniform(0.05, 0.1)) + tone * rng.uniform(0.3, 0.7)
    return sound / (np.max(np.abs(sound)) + 1e-9)


def rim(rng, sr):
    n = int(0.06 * sr)
    t = np.arange(n) / sr
    f = rng.uniform(700.0, 1100.0)
    sound = (np.sin(2 * math.pi * f * t) + 0.5 * np.sin(2 * math.pi * 1.6 * f * t)) * np.exp(-t / 0.012)
    return sound / (np.max(np.abs(sound)) + 1e-9)


def tone(freq, dur, sr, wave, attack=0.005, release=0.03, bright=1.0):
    n = max(1, int(dur * sr))
    t = np.arange(n, dtype=np.float32) / np.float32(sr)
    if wave == "sine":
        sig = np.sin(2 * math.pi * freq * t)
    elif wave == "square":
        harmonics = [1, 3, 5, 7, 9]
        sig = sum(np.sin(2 * math.pi * freq * h * t) / h * bright ** (h - 1) for h in harmonics if freq * h < 8000)
    else:  # band-limited saw with a few harmonics
        sig = sum(np.sin(2 * math.pi * freq * h * t) / h * bright ** (h - 1) for h in range(1, 9) if freq * h < 8000)
    env = np.ones(n)
    a = min(n, max(1, int(attack * sr)))
    r = min(n, max(1, int(release * sr)))
    env[:a] = np.linspace(0.0, 1.0, a)
    env[n - r:] *= np.linspace(1.0, 0.0, r)
    return sig * env


def pad_chord(notes, dur, sr, rng, attack=0.3, release=0.4):
    # Rendered at a quarter of the rate (a pad holds nothing above 2 kHz) and
    # brought up by linear interpolation.
    low_sr = sr / 4.0
    n = int(dur * sr)
    n_low = int(dur * low_sr) + 2
    t = np.arange(n_low, dtype=np.float32) / np.float32(low_sr)
    sig = np.zeros(n_low, dtype=np.float32)
    for note in notes:
        f = midi_hz(note)
        for detune in (-0.004, 0.004):
            ph = np.float32(rng.uniform(0, 2 * math.pi))
            w = np.float32(2 * math.pi * f * (1 + detune))
            sig += np.sin(w * t + ph) + np.float32(0.3) * np.sin(2 * w * t + ph)
    sig = np.interp(np.arange(n, dtype=np.float32) / np.float32(4.0), np.arange(n_low), sig).astype(np.float32)
    env = np.ones(n, dtype=np.float32)
    a = min(n, int(attack * sr))
    r = min(n, int(release * sr))
    env[:a] = np.sin(np.linspace(0, math.pi / 2, a)) ** 2
    env[n - r:] *= np.cos(np.linspace(0, math.pi / 2, r)) ** 2
    return sig * env / np.float32(2.6 * len(notes))


class SoundCache:
    """Pads and notes of the same pitch and length are made once per track."""

    def __init__(self):
        self.sounds = {}

    def get(self, key, make):
        if key not in self.sounds:
            self.sounds[key] = make()
        return self.sounds[key]


def piano_note(note, dur, sr, rng):
    n = int(dur * sr)
    t = np.arange(n) / sr
    f = midi_hz(note)
    sig = np.zeros(n)
    for h in range(1, 7):
        if f * h > 10000:
            break
        sig += np.sin(2 * math.pi * f * h * t * (1 + 0.0004 * h * h)) * np.exp(-t * (1.2 + 0.8 * h)) / h
    hammer = int(0.003 * sr)
    sig[:hammer] += rng.standard_normal(hammer) * 0.2 * np.linspace(1, 0, hammer)
    release = min(n, int(0.08 * sr))
    sig[n - release:] *= np.linspace(1, 0, release)
    return sig


# ---------------------------------------------------------------------------
# Mixing helpers
# ---------------------------------------------------------------------------
class Track:
    def __init__(self, length_s, sr):
        self.sr = sr
        self.n = int(round(length_s * sr))
        self.left = np.zeros(self.n, dtype=np.float32)
        self.right = np.zeros(self.n, dtype=np.float32)

    def add(self, sound, time_s, gain=1.0, pan=0.0):
        start = int(round(time_s * self.sr))
        if start >= self.n or start + len(sound) <= 0:
            return
        s0 = max(0, -start)
        end = min(self.n, start + len(sound))
        seg = sound[s0:s0 + end - max(start, 0)] * np.float32(gain)
        lg = math.cos((pan + 1) * math.pi / 4) * math.sqrt(2)
        rg = math.sin((pan + 1) * math.pi / 4) * math.sqrt(2)
        self.left[max(start, 0):end] += seg * np.float32(lg)
        self.right[max(start, 0):end] += seg * np.float32(rg)


def beat_times(first_beat_s, tempos, length_s, change_bar=None):
    """Every beat from the first to the track's end; with two tempos the
    second starts at bar `change_bar`."""
    beats = []
    t = first_beat_s
    k = 0
    while t < length_s - 0.05:
        beats.append(t)
        k += 1
        t = first_beat_s + sum_periods(tempos, k, change_bar)
    return beats


def sum_periods(tempos, k, change_bar):
    if change_bar is None or k <= change_bar * BEATS_PER_BAR:
        return k * 60.0 / tempos[0]
    first = change_bar * BEATS_PER_BAR
    return first * 60.0 / tempos[0] + (k - first) * 60.0 / tempos[1]


def position(beats, index, fraction):
    """The time `fraction` of a beat after beat `index` (the beat's own period)."""
    if index + 1 < len(beats):
        period = beats[index + 1] - beats[index]
    else:
        period = beats[index] - beats[index - 1]
    return beats[index] + fraction * period


# ---------------------------------------------------------------------------
# Drum patterns per style: lists of (instrument, beat in bar, velocity).
# Positions are in beats (quarter notes); swing moves the off-eighths.
# ---------------------------------------------------------------------------
def pattern(style, rng, bar):
    ev = []
    if style in ("house", "metronomic", "intro", "tempochange", "sinekick"):
        for b in range(4):
            ev.append(("kick", b, 1.0))
            ev.append(("hat", b + 0.5, 0.7))
        ev += [("clap", 1, 0.8), ("clap", 3, 0.8)]
        if style != "metronomic":
            for b in range(4):
                ev.append(("hat", b + 0.25, 0.25))
                ev.append(("hat", b + 0.75, 0.3))
            if bar % 4 == 3:
                ev.append(("ohat", 3.5, 0.5))
    elif style == "techno":
        for b in range(4):
            ev.append(("kick", b, 1.0))
            ev.append(("ohat", b + 0.5, 0.5))
            ev.append(("hat", b + 0.25, 0.3))
            ev.append(("hat", b + 0.75, 0.35))
        ev.append(("rim", 1.75, 0.4))
        if bar % 2 == 1:
            ev.append(("clap", 3, 0.6))
    elif style == "hiphop":
        ev += [("kick", 0, 1.0), ("kick", 1.5, 0.8), ("kick", 2.25 if bar % 2 else 2.5, 0.85)]
        ev += [("snare", 1, 1.0), ("snare", 3, 1.0)]
        for k in range(8):
            ev.append(("hat", k * 0.5, 0.55 if k % 2 == 0 else 0.35))
    elif style == "halftime":
        ev += [("kick", 0, 1.0), ("kick", 1.75, 0.7), ("snare", 2, 1.0)]
        if bar % 2 == 1:
            ev.append(("kick", 3.5, 0.6))
        for k in range(8):
            ev.append(("hat", k * 0.5, 0.5 if k % 2 == 0 else 0.3))
    elif style == "breakbeat":
        kicks = [0, 0.75, 2.5] if bar % 2 == 0 else [0, 1.75, 2.5, 3.25]
        ev += [("kick", k, 1.0 if k == 0 else 0.8) for k in kicks]
        ev += [("snare", 1, 1.0), ("snare", 3, 1.0), ("snare", 2.75, 0.3), ("snare", 3.75, 0.25)]
        for k in range(8):
            ev.append(("hat", k * 0.5, 0.5))
    elif style == "dnb":
        # the two-step at the fast beat: snares on 2 and 4, the second kick late
        ev += [("kick", 0, 1.0), ("snare", 1, 1.0), ("kick", 2.5, 0.85), ("snare", 3, 1.0)]
        if bar % 2 == 1:
            ev += [("kick", 1.75, 0.6), ("snare", 3.75, 0.3)]
        for k in range(8):
            ev.append(("hat", k * 0.5, 0.45 if k % 2 == 0 else 0.3))
    elif style == "onedrop":
        ev += [("kick", 2, 1.0), ("rim", 2, 0.8)]
        for k in range(4):
            ev.append(("hat", k + 0.0, 0.35))
            ev.append(("hat", k + 0.5, 0.3))
    elif style == "swing":
        ev += [("kick", 0, 1.0), ("kick", 2, 0.9), ("snare", 1, 0.9), ("snare", 3, 0.9)]
        if bar % 2:
            ev.append(("kick", 2.5, 0.6))
        for b in range(4):
            ev.append(("hat", b, 0.6))
            ev.append(("hat", b + 0.5, 0.4))  # swung later
    return ev


SWING_FRACTION = {"swing": 2.0 / 3.0, "hiphop": 0.56}


def place(beats, bar_first_beat, pos, swing):
    index = bar_first_beat + int(math.floor(pos))
    frac = pos - math.floor(pos)
    if swing and abs(frac - 0.5) < 1e-9:
        frac = swing
    if index >= len(beats):
        return None
    return position(beats, index, frac)


def render_beat_track(name, category, tempos, opts, rng, sr):
    style = opts.get("style", category)
    length_s = rng.uniform(60.0, 120.0)
    first_beat = rng.uniform(0.05, 0.9)
    change_bar = None
    if len(tempos) == 2:
        # The change falls on the bar nearest the middle of the track.
        change_bar = int(round(length_s / 2 / (BEATS_PER_BAR * 60.0 / tempos[0])))
    beats = beat_times(first_beat, tempos, length_s, change_bar)
    track = Track(length_s, sr)
    cache = SoundCache()
    bars = (len(beats) + BEATS_PER_BAR - 1) // BEATS_PER_BAR
    intro_bars = 16 if category == "intro" else 0

    # Timbres for this track.
    sounds = {
        "kick": kick(rng, sr, sine_only=(category == "sinekick")),
        "hat": hat(rng, sr),
        "ohat": hat(rng, sr, open_hat=True),
        "snare": snare(rng, sr),
        "clap": snare(rng, sr, clap=True),
        "rim": rim(rng, sr),
    }
    levels = {"kick": 0.9, "hat": rng.uniform(0.12, 0.25), "ohat": rng.uniform(0.08, 0.15),
              "snare": rng.uniform(0.35, 0.55), "clap": rng.uniform(0.3, 0.45), "rim": rng.uniform(0.15, 0.3)}
    bare_kick = category == "sinekick" and name.endswith("01")
    if category == "sinekick":
        # A bare kick with a pad; the second also has a sine bass and a soft shaker.
        levels["hat"] = 0.0 if bare_kick else 0.05
        levels.update({"snare": 0.0, "clap": 0.0, "rim": 0.0, "ohat": 0.0})
    swing = SWING_FRACTION.get(style)
    metronomic = category == "metronomic"
    bar_events = pattern(style, rng, 0) if metronomic else None

    for bar in range(bars):
        if bar < intro_bars:
            continue
        events = bar_events if metronomic else pattern(style, rng, bar)
        for inst, pos, vel in events:
            if levels[inst] == 0.0:
                continue
            when = place(beats, bar * BEATS_PER_BAR, pos, swing)
            if when is None:
                continue
            if not metronomic and inst in ("hat", "ohat"):
                vel *= rng.uniform(0.8, 1.1)
            pan = {"hat": 0.3, "ohat": -0.25, "rim": 0.2}.get(inst, 0.0)
            track.add(sounds[inst], when, levels[inst] * vel, pan)

    # Harmony: a chord per bar (or two bars), bass and pad or stabs.
    key = int(rng.integers(33, 45))  # the bass register's root, A1 .. G#2
    prog = PROGRESSIONS[int(rng.integers(len(PROGRESSIONS)))]
    bass_wave = "sine" if category == "sinekick" else ["saw", "square", "sine"][int(rng.integers(3))]
    bass_bright = rng.uniform(0.5, 0.9)
    bars_per_chord = 1 if style in ("house", "techno", "metronomic") else 2
    pad_level = rng.uniform(0.10, 0.2)
    bass_level = rng.uniform(0.25, 0.4) if category != "sinekick" else 0.2
    stab = style == "house" and rng.uniform() < 0.6
    for bar in range(bars):
        if bar * BEATS_PER_BAR >= len(beats):
            break
        # a metronomic track repeats one bar: one chord, the same bass
        root_off, quality = prog[0 if metronomic else (bar // bars_per_chord) % len(prog)]
        notes = [key + 24 + n for n in chord_notes(root_off, quality)]
        start = beats[bar * BEATS_PER_BAR]
        end_index = min(len(beats) - 1, (bar + 1) * BEATS_PER_BAR)
        end = beats[end_index] if end_index > bar * BEATS_PER_BAR else length_s
        if bar % bars_per_chord == 0 and not metronomic:
            chord_end_index = min(len(beats) - 1, (bar + bars_per_chord) * BEATS_PER_BAR)
            chord_end = beats[chord_end_index] if chord_end_index > bar * BEATS_PER_BAR else length_s
            # pads start a little before the bar so their swell does not mark it
            pad_start = start - 0.1
            pad_len = math.ceil((chord_end - pad_start + 0.3) * 20.0) / 20.0
            pad = cache.get(("pad", tuple(notes), pad_len), lambda: pad_chord(notes, pad_len, sr, rng))
            track.add(pad, pad_start, pad_level)
        if bar < intro_bars or bare_kick:
            continue
        bass_root = midi_hz(key + root_off)
        if style in ("house", "metronomic", "tempochange", "intro", "sinekick"):
            slots = [0.5, 1.5, 2.5, 3.5]  # off-beat bass
            dur_beats = 0.4
        elif style == "techno":
            slots = [0.25, 0.5, 0.75, 1.25, 1.5, 1.75, 2.25, 2.5, 2.75, 3.25, 3.5, 3.75]
            dur_beats = 0.2
        elif style == "onedrop":
            slots = [0.0, 0.75, 1.5, 2.5, 3.0]
            dur_beats = 0.6
        elif style == "dnb":
            slots = [0.0, 2.5]
            dur_beats = 1.5
        else:
            slots = [0.0, 1.5, 2.5]
            dur_beats = 0.9
        period = (end - start) / BEATS_PER_BAR
        for k, slot in enumerate(slots):
            when = place(beats, bar * BEATS_PER_BAR, slot, swing)
            if when is None:
                continue
            octave = 2.0 if (style == "techno" and k % 3 == 2) else 1.0
            note_len = round(dur_beats * period, 2)
            note = cache.get(("bass", bass_root * octave, note_len),
                             lambda: tone(bass_root * octave, note_len, sr, bass_wave, bright=bass_bright))
            track.add(note, when, bass_level * 0.6)
        if stab or style == "onedrop":
            # chord stabs on the off-beats (the skank on a one-drop)
            for b in range(BEATS_PER_BAR):
                when = place(beats, bar * BEATS_PER_BAR, b + 0.5, swing)
                if when is None:
                    continue
                stab_len = round(0.24 * period, 2)
                chord = cache.get(("stab", tuple(notes), stab_len), lambda: sum(
                    tone(midi_hz(n + 12), stab_len, sr, "saw", attack=0.002, release=0.04, bright=0.6)
                    for n in notes[1:]))
                track.add(chord, when, 0.05, -0.2)
    return track, beats, length_s


def render_nobeat(name, rng, sr):
    length_s = rng.uniform(60.0, 100.0)
    track = Track(length_s, sr)
    if name.endswith("piano"):
        # Rubato: notes and chords at freely drifting intervals.
        t = 0.3
        key = int(rng.integers(55, 63))
        scale = [0, 2, 3, 5, 7, 8, 10, 12, 14, 15]
        while t < length_s - 2.0:
            count = 1 if rng.uniform() < 0.6 else 3
            for _ in range(count):
                note = key + scale[int(rng.integers(len(scale)))] - (12 if rng.uniform() < 0.3 else 0)
                track.add(piano_note(note, rng.uniform(1.0, 2.5), sr, rng),
                          t + rng.uniform(0.0, 0.03), rng.uniform(0.2, 0.45), rng.uniform(-0.3, 0.3))
            # a phrase breathes: long and short gaps without a pulse
            t += float(np.exp(rng.normal(math.log(0.55), 0.55)))
    elif name.endswith("speech"):
        # Syllable-like bursts of shaped noise with pitch buzz, in phrases.
        t = 0.4
        while t < length_s - 1.0:
            syllables = int(rng.integers(3, 12))
            for _ in range(syllables):
                dur = rng.uniform(0.07, 0.28)
                n = int(dur * sr)
                tt = np.arange(n) / sr
                f0 = rng.uniform(100.0, 200.0)
                buzz = np.sign(np.sin(2 * math.pi * f0 * tt)) * 0.3
                noise = rng.standard_normal(n)
                formant = rng.uniform(500.0, 2500.0)
                voiced = rng.uniform() < 0.7
                src = buzz + 0.3 * noise if voiced else noise
                sound = spectral_shape(src, sr, low_hz=formant * 0.5, high_hz=formant * 1.8)
                sound *= np.sin(np.linspace(0, math.pi, n)) ** 1.5
                track.add(sound, t, rng.uniform(0.15, 0.35))
                t += dur + rng.uniform(0.01, 0.12)
            t += rng.uniform(0.3, 1.5)
    elif name.endswith("noise"):
        n = track.n
        white = rng.standard_normal(n)
        pinkish = spectral_shape(white, sr, high_hz=800.0) * 3.0 + white * 0.2
        slow = 0.6 + 0.4 * np.sin(2 * math.pi * np.arange(n) / sr / rng.uniform(7.0, 13.0))
        track.left += pinkish * slow * 0.2
        track.right += np.roll(pinkish, 3000) * slow * 0.2
    elif name.endswith("pad"):
        key = int(rng.integers(45, 55))
        prog = PROGRESSIONS[int(rng.integers(len(PROGRESSIONS)))]
        t = 0.0
        k = 0
        while t < length_s:
            dur = rng.uniform(5.0, 9.0)
            root, quality = prog[k % len(prog)]
            track.add(pad_chord([key + n for n in chord_notes(root, quality)], dur + 3.0, sr, rng,
                                attack=2.0, release=2.5), t, 0.35)
            t += dur
            k += 1
    else:  # clicks at random (Poisson) times
        t = 0.1
        click = np.zeros(int(0.003 * sr))
        click[:] = rng.standard_normal(len(click)) * np.linspace(1, 0, len(click))
        while t < length_s:
            track.add(click, t, rng.uniform(0.2, 0.7), rng.uniform(-0.5, 0.5))
            t += float(rng.exponential(0.45))
    return track, [], length_s


def master(track, mode, rng):
    left, right = track.left, track.right
    peak = max(np.max(np.abs(left)), np.max(np.abs(right)), 1e-9)
    left, right = left / peak, right / peak
    if mode == "quiet":
        gain = 10 ** (-30.0 / 20.0)
        return left * gain, right * gain
    if mode == "clipped":
        gain = 10 ** (12.0 / 20.0)
        return np.clip(left * gain, -0.99, 0.99), np.clip(right * gain, -0.99, 0.99)
    # a gentle limiter for an ordinary loud master
    drive = rng.uniform(1.2, 2.0)
    return np.tanh(left * drive) / math.tanh(drive) * 0.93, np.tanh(right * drive) / math.tanh(drive) * 0.93


def fade_tail(left, right, sr, seconds=1.5):
    n = min(len(left), int(seconds * sr))
    ramp = np.linspace(1.0, 0.0, n)
    left[-n:] *= ramp
    right[-n:] *= ramp


def encode(left, right, sr, path, fmt, bitrate_k):
    stereo = np.empty(2 * len(left), dtype=np.float32)
    stereo[0::2] = left
    stereo[1::2] = right
    codec = {"mp3": ["-c:a", "libmp3lame", "-b:a", f"{bitrate_k}k"],
             "wav": ["-c:a", "pcm_s16le"],
             "flac": ["-c:a", "flac"]}[fmt]
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "f32le", "-ar", str(sr), "-ac", "2",
           "-i", "-"] + codec + [path]
    subprocess.run(cmd, input=stereo.tobytes(), check=True)


def make_track(index, entry, out_dir, seed):
    name, category, tempos, opts = entry
    rng = np.random.default_rng([seed, index])
    sr = opts.get("rate", 44100)
    if category == "nobeat":
        track, beats, length_s = render_nobeat(name, rng, sr)
    else:
        track, beats, length_s = render_beat_track(name, category, tempos, opts, rng, sr)
    left, right = master(track, opts.get("master"), rng)
    fade_tail(left, right, sr)
    fmt = opts.get("fmt", "mp3")
    bitrate = int(rng.choice([128, 192, 256, 320]))
    file_name = f"{name}.{fmt}"
    encode(left, right, sr, os.path.join(out_dir, file_name), fmt, bitrate)
    lines = [f"file {file_name}", f"category {category}", f"steady {1 if beats else 0}"]
    lines += [f"tempo {t:.6f}" for t in tempos]
    lines += [f"length {length_s:.6f}", f"beats {len(beats)}"]
    # Whole samples of the track's rate, as placed.
    lines += [f"{round(b * sr) / sr:.6f}" for b in beats]
    with open(os.path.join(out_dir, f"{name}.truth"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return name, length_s


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--only", default="", help="make only the tracks whose name contains this")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    chosen = [(i, e) for i, e in enumerate(TRACKS) if args.only in e[0]]
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(make_track, i, e, args.out_dir, args.seed) for i, e in chosen]
        total = 0.0
        for future in futures:
            name, length_s = future.result()
            total += length_s
    print(f"made {len(chosen)} tracks ({total / 60.0:.1f} min) in {args.out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
