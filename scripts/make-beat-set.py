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

Besides loops of a few styles, the set holds whole songs (names s-...,
categories song-...), about three minutes each, arranged the way producers
arrange them: intros and breakdowns without drums, builds with snare rolls
and risers, drops with fills and crashes, half- and double-time passages at
the song's one tempo, leads, arpeggios and pads as loud as the drums or
louder, swing and syncopated or sparse kicks, from 98 to 200 BPM.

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
    # Whole songs, arranged in sections (SONG_PLANS below); after the rest, so
    # that the tracks before them keep their random draws.
    ("s-house-01", "song-house", [124.0], {"song": "house"}),
    ("s-house-02", "song-house", [126.5], {"song": "house", "fmt": "flac"}),
    ("s-house-03", "song-house", [122.0], {"song": "house", "rate": 48000}),
    ("s-house-04", "song-house", [110.0], {"song": "deephouse"}),
    ("s-trance-01", "song-trance", [138.0], {"song": "trance"}),
    ("s-trance-02", "song-trance", [140.0], {"song": "trance", "intro": "pad"}),
    ("s-trance-03", "song-trance", [145.0], {"song": "psy"}),
    ("s-prog-01", "song-prog", [123.0], {"song": "prog"}),
    ("s-prog-02", "song-prog", [127.25], {"song": "prog", "intro": "pad"}),
    ("s-breaks-01", "song-breaks", [132.0], {"song": "breaks"}),
    ("s-breaks-02", "song-breaks", [136.5], {"song": "breaks", "fmt": "wav"}),
    ("s-breaks-03", "song-breaks", [110.0], {"song": "breaks"}),
    ("s-rgtn-01", "song-rgtn", [98.0], {"song": "reggaeton"}),
    ("s-rgtn-02", "song-rgtn", [100.5], {"song": "reggaeton", "intro": "pad"}),
    ("s-reggae-01", "song-reggae", [102.0], {"song": "reggae"}),
    ("s-funk-01", "song-funk", [108.0], {"song": "funk"}),
    ("s-funk-02", "song-funk", [114.5], {"song": "funk", "fmt": "flac"}),
    ("s-hiphop-01", "song-hiphop", [98.5], {"song": "hiphop"}),
    ("s-hiphop-02", "song-hiphop", [140.0], {"song": "trap"}),
    ("s-dnb-01", "song-dnb", [174.0], {"song": "dnb"}),
    ("s-dnb-02", "song-dnb", [172.0], {"song": "dnb", "intro": "pad"}),
    ("s-footwork-01", "song-fast", [160.0], {"song": "footwork"}),
    ("s-hardcore-01", "song-fast", [190.0], {"song": "hardcore"}),
    ("s-hardcore-02", "song-fast", [200.0], {"song": "hardcore", "intro": "pad"}),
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


# ---------------------------------------------------------------------------
# Whole songs: sections the way producers arrange them. Each section is
# (kind, bars, drums): the drums are a pattern variant of the song's style
# ("full", "half" time, "double" time, "kick", "hats", "none"); melodic voices
# follow the kind. Drums play a minority of most songs; leads, arpeggios and
# pads are as loud as the drums or louder where they play alone.
# ---------------------------------------------------------------------------
SONG_PLANS = {
    # (kind, bars, drums)
    "house": [("intro", 16, "hats"), ("build", 8, "kick"), ("drop", 16, "full"), ("breakdown", 16, "none"),
              ("build", 8, "snareroll"), ("drop", 16, "full"), ("outro", 8, "kick"), ("tail", 8, "none")],
    "deephouse": [("intro", 8, "none"), ("intro", 8, "hats"), ("drop", 16, "full"), ("breakdown", 16, "none"),
                  ("drop", 16, "full"), ("outro", 8, "none")],
    "trance": [("intro", 16, "none"), ("build", 8, "kick"), ("drop", 16, "full"), ("breakdown", 24, "none"),
               ("build", 8, "snareroll"), ("drop", 16, "full"), ("tail", 8, "none")],
    "psy": [("intro", 16, "none"), ("drop", 16, "full"), ("breakdown", 16, "none"), ("build", 8, "snareroll"),
            ("drop", 16, "full"), ("tail", 8, "none")],
    "prog": [("intro", 16, "hats"), ("build", 8, "kick"), ("drop", 16, "full"), ("breakdown", 16, "none"),
             ("drop", 16, "full"), ("outro", 8, "hats"), ("tail", 8, "none")],
    "breaks": [("intro", 8, "none"), ("build", 8, "hats"), ("drop", 16, "full"), ("breakdown", 16, "none"),
               ("build", 4, "snareroll"), ("drop", 16, "full"), ("tail", 8, "none")],
    "reggaeton": [("intro", 8, "none"), ("drop", 16, "full"), ("breakdown", 8, "none"), ("drop", 16, "full"),
                  ("half", 8, "half"), ("drop", 8, "full"), ("tail", 4, "none")],
    "reggae": [("intro", 8, "none"), ("drop", 16, "full"), ("breakdown", 8, "none"), ("drop", 8, "double"),
               ("drop", 8, "full"), ("tail", 4, "none")],
    "funk": [("intro", 8, "none"), ("drop", 16, "full"), ("breakdown", 8, "none"), ("drop", 16, "full"),
             ("breakdown", 8, "hats"), ("drop", 8, "full"), ("tail", 4, "none")],
    "hiphop": [("intro", 8, "none"), ("drop", 16, "full"), ("breakdown", 8, "none"), ("drop", 16, "full"),
               ("drop", 8, "double"), ("tail", 8, "none")],
    "trap": [("intro", 16, "none"), ("drop", 16, "full"), ("breakdown", 16, "none"), ("drop", 16, "full"),
             ("tail", 8, "none")],
    "dnb": [("intro", 32, "none"), ("build", 16, "hats"), ("drop", 32, "full"), ("breakdown", 32, "none"),
            ("half", 16, "half"), ("drop", 32, "full"), ("tail", 16, "none")],
    "footwork": [("intro", 16, "none"), ("drop", 16, "full"), ("breakdown", 16, "none"), ("drop", 24, "full"),
                 ("tail", 8, "none")],
    "hardcore": [("intro", 16, "none"), ("build", 16, "snareroll"), ("drop", 32, "full"), ("breakdown", 32, "none"),
                 ("drop", 32, "full"), ("tail", 8, "none")],
}
# Swing: (the subdivision swung, where its off note falls as a fraction).
SONG_SWING = {"funk": (0.25, 0.58), "hiphop": (0.5, 0.62), "deephouse": (0.25, 0.56), "trap": (0.25, 0.54)}


def song_pattern(style, drums, bar, rng):
    """Drum events of one bar: (instrument, beat in bar, velocity)."""
    ev = []
    if drums == "none":
        return ev
    four = style in ("house", "deephouse", "trance", "psy", "prog", "hardcore")
    if drums == "hats":
        for b in range(4):
            ev.append(("hat", b + 0.5, 0.7))
            ev.append(("shaker", b + 0.25, 0.3))
            ev.append(("shaker", b + 0.75, 0.3))
        return ev
    if drums == "kick":
        for b in range(4):
            ev.append(("kick", b, 1.0))
            ev.append(("hat", b + 0.5, 0.5))
        return ev
    if drums == "snareroll":
        # kicks on the beat, a snare roll that thickens towards the drop
        for b in range(4):
            ev.append(("kick", b, 1.0))
        return ev  # the roll itself is added by the caller, which knows the section
    if drums == "half":
        ev += [("kick", 0, 1.0), ("snare", 2, 1.0), ("kick", 2.75, 0.5)]
        for k in range(8):
            ev.append(("hat", k * 0.5, 0.5 if k % 2 == 0 else 0.3))
        return ev
    if drums == "double":
        for b in range(4):
            ev.append(("kick", b, 0.9))
            ev.append(("snare", b + 0.5, 0.7))
            ev.append(("hat", b + 0.25, 0.3))
            ev.append(("hat", b + 0.75, 0.3))
        return ev
    # full
    if four:
        for b in range(4):
            ev.append(("kick", b, 1.0))
        if style == "trance":
            ev += [("ohat", b + 0.5, 0.6) for b in range(4)] + [("clap", 1, 0.8), ("clap", 3, 0.8)]
            ev += [("hat", b + f, 0.25) for b in range(4) for f in (0.25, 0.75)]
        elif style == "psy":
            ev += [("hat", b + f, 0.35) for b in range(4) for f in (0.25, 0.5, 0.75)] + [("clap", 1, 0.6), ("clap", 3, 0.6)]
        elif style == "hardcore":
            ev += [("clap", 1, 0.9), ("clap", 3, 0.9)] + [("ohat", b + 0.5, 0.5) for b in range(4)]
        else:
            ev += [("clap", 1, 0.8), ("clap", 3, 0.8)] + [("hat", b + 0.5, 0.7) for b in range(4)]
            ev += [("shaker", b + f, 0.25) for b in range(4) for f in (0.25, 0.75)]
            if style == "prog" and bar % 2 == 1:
                ev.append(("rim", 2.75, 0.5))
        if bar % 8 == 7:
            # a fill: the last two beats' claps become a roll of toms
            ev = [e for e in ev if e[1] < 2 or e[0] == "kick"]
            ev += [("tom%d" % (k % 3), 2 + k * 0.25, 0.7) for k in range(8)]
        return ev
    if style == "breaks":
        kicks = [0, 0.75, 2.5] if bar % 2 == 0 else [0, 1.75, 2.5, 3.25]
        ev += [("kick", k, 1.0 if k == 0 else 0.8) for k in kicks]
        ev += [("snare", 1, 1.0), ("snare", 3, 1.0), ("snare", 2.75, 0.3), ("snare", 3.75, 0.25)]
        ev += [("hat", k * 0.5, 0.5) for k in range(8)]
    elif style == "reggaeton":
        ev += [("kick", b, 1.0) for b in range(4)]
        ev += [("snare", p, 0.8) for p in (0.75, 1.5, 2.75, 3.5)]
        ev += [("hat", k * 0.5, 0.35) for k in range(8)]
    elif style == "reggae":
        ev += [("kick", 2, 1.0), ("rim", 2, 0.8)]
        ev += [("hat", k * 0.5, 0.35 if k % 2 == 0 else 0.25) for k in range(8)]
    elif style == "funk":
        kicks = [0, 0.75, 2.5] if bar % 2 == 0 else [0, 1.5, 2.25, 2.75]
        ev += [("kick", k, 1.0 if k == 0 else 0.75) for k in kicks]
        ev += [("snare", 1, 1.0), ("snare", 3, 1.0), ("snare", 1.75, 0.2), ("snare", 3.25, 0.2)]
        ev += [("hat", k * 0.25, 0.45 if k % 2 == 0 else 0.25) for k in range(16)]
    elif style == "hiphop":
        kicks = [0, 1.75, 2.5] if bar % 2 == 0 else [0, 0.5, 2.25]
        ev += [("kick", k, 1.0 if k == 0 else 0.8) for k in kicks]
        ev += [("snare", 1, 1.0), ("snare", 3, 1.0)]
        ev += [("hat", k * 0.5, 0.5 if k % 2 == 0 else 0.3) for k in range(8)]
    elif style == "trap":
        ev += [("kick", 0, 1.0), ("kick", 2.75 if bar % 2 else 1.5, 0.8), ("clap", 2, 1.0)]
        ev += [("hat", k * 0.25, 0.4 if k % 2 == 0 else 0.25) for k in range(16)]
        if bar % 4 == 3:
            ev += [("hat", 3 + k / 8.0, 0.3) for k in range(1, 8, 2)]
    elif style == "dnb":
        ev += [("kick", 0, 1.0), ("snare", 1, 1.0), ("kick", 2.5, 0.85), ("snare", 3, 1.0)]
        if bar % 2 == 1:
            ev += [("kick", 1.75, 0.6), ("snare", 3.75, 0.3)]
        ev += [("hat", k * 0.5, 0.45 if k % 2 == 0 else 0.3) for k in range(8)]
        if bar % 8 == 7:
            ev = [e for e in ev if e[1] < 2]
            ev += [("snare", 2 + k * 0.25, 0.5 + 0.06 * k) for k in range(8)]
    elif style == "footwork":
        ev += [("kick", k, 0.9) for k in (0, 0.75, 1.5, 2.25, 3.0)]
        ev += [("clap", 1, 0.7), ("clap", 3, 0.7)]
        ev += [("hat", k * 0.25, 0.3) for k in range(16)]
    return ev


def song_place(beats, bar_first_beat, pos, swing):
    index = bar_first_beat + int(math.floor(pos))
    frac = pos - math.floor(pos)
    if swing is not None:
        unit, off = swing
        # the off note of each swung pair moves from its half-way point
        pair = 2 * unit
        within = frac % pair
        if abs(within - unit) < 1e-9:
            frac = frac - within + off * pair
    if index >= len(beats) or index < 0:
        return None
    return position(beats, index, frac)


def crash(rng, sr):
    n = int(1.6 * sr)
    t = np.arange(n) / sr
    noise = spectral_shape(rng.standard_normal(n), sr, low_hz=3500.0, slope_hz=800.0)
    sound = noise * np.exp(-t / 0.45)
    return fade_out(sound / (np.max(np.abs(sound)) + 1e-9), sr)


def tom(rng, sr, pitch):
    n = int(0.3 * sr)
    t = np.arange(n) / sr
    freq = pitch * (1.0 + 0.6 * np.exp(-t / 0.03))
    sound = np.sin(2 * math.pi * np.cumsum(freq) / sr) * np.exp(-t / 0.12)
    return fade_out(sound, sr)


def pluck(freq, dur, sr, wave, decay):
    sound = tone(freq, dur, sr, wave, attack=0.002, release=0.01, bright=0.7)
    t = np.arange(len(sound)) / sr
    return sound * np.exp(-t / decay)


def riser(seconds, sr, rng):
    n = int(seconds * sr)
    noise = spectral_shape(rng.standard_normal(n), sr, low_hz=1500.0, high_hz=9000.0)
    ramp = np.linspace(0.0, 1.0, n) ** 2
    return noise * ramp / (np.max(np.abs(noise)) + 1e-9)


LEAD_RHYTHMS = [
    [(0, 1.5), (1.5, 1.0), (2.5, 1.5)],
    [(0, 0.75), (0.75, 0.75), (1.5, 1.0), (2.5, 0.5), (3, 1.0)],
    [(0, 2.0), (2, 1.0), (3, 1.0)],
    [(0.5, 1.0), (1.5, 1.0), (2.5, 1.5)],
    [(0, 0.5), (0.75, 0.75), (1.5, 0.5), (2, 0.75), (2.75, 1.25)],
    [(0.25, 0.75), (1.0, 0.5), (1.75, 1.25), (3.0, 1.0)],
]


def render_song(name, category, tempos, opts, rng, sr):
    style = opts["song"]
    tempo = tempos[0]
    plan = list(SONG_PLANS[style])
    if opts.get("intro") == "pad":
        # a long opening of pads alone before the song's own intro
        plan.insert(0, ("padintro", 16 if tempo < 150 else 32, "none"))
    total_bars = sum(bars for _, bars, _ in plan)
    first_beat = rng.uniform(0.05, 0.9)
    period = 60.0 / tempo
    length_s = first_beat + total_bars * BEATS_PER_BAR * period + rng.uniform(1.0, 3.0)
    beats = beat_times(first_beat, [tempo], length_s, None)
    track = Track(length_s, sr)
    cache = SoundCache()
    swing = SONG_SWING.get(style)

    sounds = {
        "kick": kick(rng, sr), "hat": hat(rng, sr), "ohat": hat(rng, sr, open_hat=True),
        "shaker": hat(rng, sr), "snare": snare(rng, sr), "clap": snare(rng, sr, clap=True), "rim": rim(rng, sr),
        "crash": crash(rng, sr), "tom0": tom(rng, sr, 180.0), "tom1": tom(rng, sr, 140.0), "tom2": tom(rng, sr, 105.0),
    }
    levels = {"kick": 0.9, "hat": rng.uniform(0.12, 0.22), "ohat": rng.uniform(0.08, 0.14), "shaker": 0.08,
              "snare": rng.uniform(0.35, 0.5), "clap": rng.uniform(0.3, 0.42), "rim": rng.uniform(0.15, 0.25),
              "crash": 0.3, "tom0": 0.5, "tom1": 0.5, "tom2": 0.5}
    drum_level = rng.uniform(0.45, 0.8)  # drums under the melodic voices in most mixes
    key = int(rng.integers(33, 45))
    prog = PROGRESSIONS[int(rng.integers(len(PROGRESSIONS)))]
    minor = prog[0][1] == "m"
    scale = [0, 2, 3, 5, 7, 8, 10] if minor else [0, 2, 4, 5, 7, 9, 11]
    bass_wave = ["saw", "square", "sine"][int(rng.integers(3))]
    lead_wave = ["saw", "square"][int(rng.integers(2))]
    arp_wave = ["square", "saw"][int(rng.integers(2))]
    lead_level = rng.uniform(0.35, 0.55)
    arp_level = rng.uniform(0.2, 0.35)
    pad_level = rng.uniform(0.15, 0.3)
    bass_level = rng.uniform(0.25, 0.4)
    bars_per_chord = 2 if style in ("trance", "psy", "dnb", "hardcore", "footwork", "trap") else 1

    bar = 0
    for kind, bars, drums in plan:
        for b in range(bars):
            first = bar * BEATS_PER_BAR
            if first >= len(beats):
                break
            root_off, quality = prog[(bar // bars_per_chord) % len(prog)]
            chord = [key + 24 + n for n in chord_notes(root_off, quality)]
            end_index = min(len(beats) - 1, first + BEATS_PER_BAR)
            bar_len = (beats[end_index] - beats[first]) if end_index > first else BEATS_PER_BAR * period
            beat_len = bar_len / BEATS_PER_BAR

            # drums
            for inst, pos, vel in song_pattern(style, drums, bar, rng):
                when = song_place(beats, first, pos, swing)
                if when is None:
                    continue
                if inst in ("hat", "shaker", "ohat"):
                    vel *= rng.uniform(0.75, 1.1)
                pan = {"hat": 0.3, "ohat": -0.25, "rim": 0.2, "shaker": -0.4, "tom0": 0.3, "tom2": -0.3}.get(inst, 0.0)
                track.add(sounds[inst], when, levels[inst] * vel * drum_level, pan)
            if drums == "snareroll":
                # eighths, then sixteenths over the last two bars, rising
                step = 0.5 if b < bars - 2 else 0.25
                rise = (b + 1) / bars
                for k in range(int(BEATS_PER_BAR / step)):
                    when = song_place(beats, first, k * step, None)
                    if when is not None:
                        track.add(sounds["snare"], when, levels["snare"] * drum_level * (0.3 + 0.6 * rise))
            if b == 0 and kind in ("drop", "half") and drums != "none":
                track.add(sounds["crash"], beats[first], levels["crash"] * drum_level)
            if kind == "build" and b == 0:
                end_t = beats[min(len(beats) - 1, first + bars * BEATS_PER_BAR)]
                track.add(riser(end_t - beats[first], sr, rng), beats[first], 0.12)

            # pad: intros, breakdowns, builds and the pad-only opening
            if kind in ("padintro", "intro", "breakdown", "build", "tail", "half") and b % bars_per_chord == 0:
                pad_start = beats[first] - 0.1
                chord_end_index = min(len(beats) - 1, first + bars_per_chord * BEATS_PER_BAR)
                chord_end = beats[chord_end_index] if chord_end_index > first else length_s
                pad_len = math.ceil((chord_end - pad_start + 0.3) * 20.0) / 20.0
                pad = cache.get(("pad", tuple(chord), pad_len), lambda: pad_chord(chord, pad_len, sr, rng))
                gain = pad_level * (2.0 if kind in ("padintro", "breakdown") else 1.0)
                track.add(pad, pad_start, gain)

            # arpeggio: sixteenths over the chord, in intros, builds and drops of some styles
            arp_on = (kind in ("intro", "build", "breakdown") and style in ("trance", "psy", "prog", "hardcore")) or \
                (kind == "drop" and style in ("trance", "prog")) or (kind == "intro" and style == "house")
            if arp_on:
                order = [0, 1, 2, 3, 2, 1, 2, 3]
                for k in range(16):
                    when = song_place(beats, first, k * 0.25, None)
                    if when is None:
                        continue
                    note = chord[order[k % 8]] + 12
                    dur = round(0.24 * beat_len, 3)
                    s = cache.get(("arp", note, dur), lambda: pluck(midi_hz(note), dur, sr, arp_wave, 0.06))
                    accent = 1.0 if k % 4 == 0 else 0.8
                    gain = arp_level * accent * (1.6 if kind == "breakdown" else 1.0)
                    track.add(s, when, gain, 0.25 if k % 2 else -0.25)

            # lead: breakdowns and the drops after them (louder than the drums)
            lead_on = kind == "breakdown" or (kind == "drop" and bar > total_bars // 2) or \
                (kind == "intro" and style in ("funk", "reggaeton", "hiphop", "reggae", "trap", "footwork"))
            if lead_on:
                rhythm = LEAD_RHYTHMS[(bar // 2 + len(name)) % len(LEAD_RHYTHMS)]
                for j, (pos, dur_beats) in enumerate(rhythm):
                    when = song_place(beats, first, pos, swing)
                    if when is None:
                        continue
                    degree = [0, 2, 4, 2, 5, 4, 1, 3][(bar + j) % 8]
                    note = key + 36 + root_off + scale[degree % 7]
                    dur = round(dur_beats * beat_len * 0.95, 3)
                    attack = 0.02 if kind == "breakdown" else 0.006
                    s = cache.get(("lead", note, dur, attack),
                                  lambda: tone(midi_hz(note), dur, sr, lead_wave, attack=attack, release=0.05, bright=0.75))
                    track.add(s, when, lead_level * (1.3 if kind == "breakdown" else 1.0), -0.1)

            # bass: drops, builds, halves and some outros
            if kind in ("drop", "build", "half", "outro") and drums != "hats":
                bass_root = midi_hz(key + root_off)
                if style in ("house", "prog", "deephouse", "hardcore"):
                    slots, dur_beats = [0.5, 1.5, 2.5, 3.5], 0.4
                elif style in ("trance", "psy"):
                    slots, dur_beats = [b2 + f for b2 in range(4) for f in (0.25, 0.5, 0.75)], 0.2
                elif style in ("dnb", "footwork", "trap"):
                    slots, dur_beats = [0.0, 2.5], 1.5
                elif style == "reggae":
                    slots, dur_beats = [0.0, 0.75, 1.5, 2.5, 3.0], 0.6
                else:
                    slots, dur_beats = [0.0, 1.5, 2.5, 3.25], 0.7
                for slot in slots:
                    when = song_place(beats, first, slot, swing)
                    if when is None:
                        continue
                    dur = round(dur_beats * beat_len, 2)
                    s = cache.get(("bass", bass_root, dur),
                                  lambda: tone(bass_root, dur, sr, bass_wave, bright=0.7))
                    track.add(s, when, bass_level * 0.6)
            # the skank of a reggae song: chord stabs on beats two and four
            if style in ("reggae",) and kind in ("drop", "breakdown"):
                for pos in (1.0, 3.0):
                    when = song_place(beats, first, pos, None)
                    if when is None:
                        continue
                    dur = round(0.3 * beat_len, 2)
                    s = cache.get(("stab", tuple(chord), dur), lambda: sum(
                        tone(midi_hz(n + 12), dur, sr, "saw", attack=0.002, release=0.04, bright=0.6) for n in chord[1:]))
                    track.add(s, when, 0.08, -0.2)
            bar += 1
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
    elif "song" in opts:
        track, beats, length_s = render_song(name, category, tempos, opts, rng, sr)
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
