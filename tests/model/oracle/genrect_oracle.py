#!/usr/bin/env python3
"""Expected derivatives of the generator-rectifier model at a table of operating points.

A second, separate evaluation of the model's equations (INITIAL section, derivative routine,
rectifier with its two bisections and Simpson averaging), written from the equations alone, in
plain double arithmetic with the standard library. It writes operating_points.txt beside this
script; genrect_oracle_test.cpp sets each point in the model and compares.

Every point names the branches it is meant to take (limiters, anti-windup, rectifier angle and
overlap, capacitor) and the script stops if the evaluation takes another one, or if a bisection
midpoint or a branch test lies so close to its switching value that rounding could flip it.
Run it again after changing a point:  python3 genrect_oracle.py
"""

import math
import os
import struct
import sys


def single(x):
    """The double nearest the single-precision value of x."""
    return struct.unpack("f", struct.pack("f", x))[0]


PI = 3.1415927
SQRT3 = 1.7320508
TWO_PI_3 = 2.0 * PI / 3.0
PI_3 = PI / 3.0
PI_6 = PI / 6.0
FOUR_PI = 4.0 * PI
THREE_SQRT3_PI = 3.0 * SQRT3 / PI
TWO_SQRT3_PI = 2.0 * SQRT3 / PI
TWO_OVER_SQRT3 = single(2.0 / SQRT3)
TOLERANCE = single(0.001)
LEAK = single(0.01)

DEFAULTS = {
    "CRF": 1.008e-5, "DELTAI": 0.0, "INOM": 0.0, "JPM": 0.142, "K1": 1.0, "K2": 0.0,
    "KDPM": 200.0, "KIEX": 5.0, "KIPM": 200.0, "KPEX": 1.0, "KPPM": 800.0, "KVPM": 0.85,
    "LAAPM": 0.01343, "LLFDSM": 0.00254, "LLKD1SM": 0.00473, "LLKD2SM": 0.00367,
    "LLKD3SM": 1.0, "LLKQ1SM": 0.00613, "LLKQ2SM": 0.0034, "LLKQ3SM": 1.0,
    "LLSSM": 8.304e-4, "LMDSM": 0.03965, "LMQSM": 0.0135, "LRF": 0.00917, "NPSM": 4.0,
    "NSFDSM": 0.02711, "PVDCDSTRF": 0.0, "RAPM": 0.57, "RFDSM": 0.122, "RKD1SM": 40.46,
    "RKD2SM": 1.31, "RKD3SM": 1000.0, "RKQ1SM": 31.8, "RKQ2SM": 0.923, "RKQ3SM": 1000.0,
    "RLOAD": 100.0, "RLRF": 3.01, "RPCRF": 23106.0, "RSSM": 0.382, "TSTOP": 8.0,
    "VALIMPM": 311.0, "VCOM": 400.8, "VFDIC": 0.0, "VFDLIMEX": 180.0, "WRMSTAR": 253.4,
}

STATES = ["IAPM", "IRRF", "IVERROREX", "IWRMERRPM", "LAMFDSM", "LAMKD1SM", "LAMKD2SM",
          "LAMKD3SM", "LAMKQ1SM", "LAMKQ2SM", "LAMKQ3SM", "VDC1", "WRM"]
DERIVATIVES = ["PIAPM", "PIRRF", "VERROREX", "PIWRMERRPM", "PLAMFDSM", "PLAMKD1SM",
               "PLAMKD2SM", "PLAMKD3SM", "PLAMKQ1SM", "PLAMKQ2SM", "PLAMKQ3SM", "PVDC1",
               "PWRMPM"]
ALGEBRAIC = ["BETA", "ICAPRF", "ID", "IDMSM", "IFDA", "IFDSM", "IKD1SM", "IKD2SM", "IKD3SM",
             "IKQ1SM", "IKQ2SM", "IKQ3SM", "IL12", "ILOAD", "IQ", "IQMSM", "LADSRSM",
             "LAMDPP", "LAMQPP", "LAQSRSM", "LCTRF", "LDASM", "LDPP", "LQASM", "LQPP",
             "PVDCACTRF", "TE", "VAPM", "VD", "VERROREX", "VFD", "VFDSM", "VQ", "VRRF",
             "VTERM", "WRMERRPM", "WRSM"]

# A branch test or bisection midpoint closer than this (relative to the size of the terms) to
# its switching value could go either way under a different order of rounding.
MARGIN = 1e-9


class Oracle:
    def __init__(self, overrides, cflag, leak):
        self.p = {k: single(v) for k, v in DEFAULTS.items()}
        self.p.update(overrides)
        self.cflag = cflag
        self.leak = leak
        self.branches = {}
        self.initial()

    def check_margin(self, value, scale, what):
        if value != 0.0 and abs(value) <= MARGIN * scale:
            raise SystemExit(f"{what}: {value!r} too close to its switching value")

    def initial(self):
        p = self.p
        p["LQASM"] = 1.0 / (1.0 / p["LMQSM"] + 1.0 / p["LLKQ1SM"] + 1.0 / p["LLKQ2SM"]
                            + 1.0 / p["LLKQ3SM"])
        p["LQPP"] = p["LQASM"] + p["LLSSM"]
        p["LDASM"] = 1.0 / (1.0 / p["LMDSM"] + 1.0 / p["LLKD1SM"] + 1.0 / p["LLKD2SM"]
                            + 1.0 / p["LLKD3SM"] + 1.0 / p["LLFDSM"])
        p["LDPP"] = p["LDASM"] + p["LLSSM"]

    def limit(self, lower, upper, x, name):
        y = max(lower, min(upper, x))
        scale = max(abs(lower), abs(upper), abs(x))
        self.check_margin(x - lower, scale, name + " lower limit")
        self.check_margin(x - upper, scale, name + " upper limit")
        self.branches[name] = "low" if x < lower else "high" if x > upper else "inside"
        return y + LEAK * (x - y) if self.leak else y

    def bisect(self, f, lo, hi, name):
        closest = math.inf
        while True:
            x = 0.5 * (lo + hi)
            value, scale = f(x)
            if scale > 0.0:
                closest = min(closest, abs(value) / scale)
            self.check_margin(value, scale, name + " bisection midpoint")
            if value <= 0.0:
                lo = x
            else:
                hi = x
            if abs(lo - hi) <= TOLERANCE:
                return x, closest

    def rectifier(self, rs, lqpp, ldpp, lamq, lamd, idc, wr, angle):
        ldelta = lqpp - ldpp
        lsigma = lqpp + ldpp
        eq = wr * lamd
        ed = -wr * lamq
        e = math.sqrt(eq * eq + ed * ed)
        delta = math.atan2(ed, eq)

        def f(x):
            a = SQRT3 * (lamd * math.sin(x) + lamq * math.cos(x))
            b = 2.0 * idc * ldelta * math.sin(2.0 * x - PI_3)
            return a + b, SQRT3 * (abs(lamd) + abs(lamq)) + abs(2.0 * idc * ldelta)

        x, _ = self.bisect(f, -PI, PI, "commutation angle")
        alpha = max(x, angle)
        self.check_margin(x - angle, 1.0, "angle bound")
        self.branches["alpha"] = "found" if x > angle else "bound"
        if abs(x) > PI - 2.0 * TOLERANCE:
            self.branches["alpha"] = "no-root"

        v0 = (SQRT3 * (lamd * math.cos(alpha) - lamq * math.sin(alpha))
              - idc * (lsigma / 2.0 + ldelta * math.cos(2.0 * alpha + TWO_PI_3)))

        def g(m):
            a = SQRT3 * (lamd * math.cos(alpha + m) - lamq * math.sin(alpha + m))
            b = idc * (lsigma / 2.0 + ldelta * math.cos(2.0 * (alpha + m) - TWO_PI_3))
            return v0 - a - b, abs(v0) + SQRT3 * (abs(lamd) + abs(lamq)) + abs(idc) * lsigma

        mu, _ = self.bisect(g, 0.0, PI_3, "overlap angle")
        if mu < 2.0 * TOLERANCE:
            self.branches["mu"] = "bottom"
        elif mu > PI_3 - 2.0 * TOLERANCE:
            self.branches["mu"] = "top"
        else:
            self.branches["mu"] = "inside"

        l1 = lsigma / 2.0 - ldelta * math.sin(2.0 * alpha + PI_6)
        lcomm = lsigma - ldelta * math.sin(2.0 * alpha - PI_6)
        vdc = THREE_SQRT3_PI * e * math.cos(alpha - delta) - idc * (2.0 * rs + wr * l1 / PI_3)

        def ic(t):
            num = (SQRT3 * (lamq * math.sin(alpha + t) - lamd * math.cos(alpha + t)) + v0
                   - idc * (lsigma / 2.0 + ldelta * math.cos(2.0 * (alpha + t) - TWO_PI_3)))
            return num / (lsigma - ldelta * math.cos(2.0 * (alpha + t)))

        def fq(t):
            return TWO_OVER_SQRT3 * (-math.sin(alpha + t) * ic(t)
                                     - math.sin(alpha + t + PI_3) * idc)

        def fd(t):
            return TWO_OVER_SQRT3 * (math.cos(alpha + t) * ic(t)
                                     + math.cos(alpha + t + PI_3) * idc)

        def simpson(h):
            return mu / FOUR_PI * (h(0.0) + 4.0 * h(0.25 * mu) + 2.0 * h(0.5 * mu)
                                   + 4.0 * h(0.75 * mu) + h(mu))

        iq = simpson(fq) + TWO_SQRT3_PI * idc * (math.cos(alpha + TWO_PI_3)
                                                  - math.cos(alpha + mu + PI_3))
        id_ = simpson(fd) + TWO_SQRT3_PI * idc * (math.sin(alpha + TWO_PI_3)
                                                   - math.sin(alpha + mu + PI_3))
        self.mu = mu
        return vdc, iq, id_, alpha, lcomm

    def derivatives(self, s):
        p = self.p
        v = {}
        v["WRMERRPM"] = p["WRMSTAR"] - s["WRM"]
        v["VERROREX"] = p["VCOM"] - s["VDC1"]
        v["VFD"] = self.limit(0.0, p["VFDLIMEX"],
                              p["KPEX"] * v["VERROREX"] + p["KIEX"] * s["IVERROREX"], "vfd")
        v["WRSM"] = 0.5 * p["NPSM"] * s["WRM"]
        v["LAMQPP"] = p["LQASM"] * (s["LAMKQ1SM"] / p["LLKQ1SM"] + s["LAMKQ2SM"] / p["LLKQ2SM"]
                                    + s["LAMKQ3SM"] / p["LLKQ3SM"])
        v["LAMDPP"] = p["LDASM"] * (s["LAMKD1SM"] / p["LLKD1SM"] + s["LAMKD2SM"] / p["LLKD2SM"]
                                    + s["LAMKD3SM"] / p["LLKD3SM"]
                                    + s["LAMFDSM"] / p["LLFDSM"])
        v["VFDSM"] = p["NSFDSM"] * v["VFD"]
        (v["VRRF"], v["IQ"], v["ID"], v["BETA"], v["LCTRF"]) = self.rectifier(
            p["RSSM"], p["LQPP"], p["LDPP"], v["LAMQPP"], v["LAMDPP"], s["IRRF"], v["WRSM"], -1.0)

        v["IQMSM"] = (p["LQASM"] * v["IQ"] + v["LAMQPP"]) / p["LMQSM"]
        lmq = v["IQMSM"] * p["LMQSM"]
        for j in "123":
            v[f"IKQ{j}SM"] = (s[f"LAMKQ{j}SM"] - lmq) / p[f"LLKQ{j}SM"]
            v[f"PLAMKQ{j}SM"] = -p[f"RKQ{j}SM"] * v[f"IKQ{j}SM"]
        v["IDMSM"] = (p["LDASM"] * v["ID"] + v["LAMDPP"]) / p["LMDSM"]
        lmd = v["IDMSM"] * p["LMDSM"]
        for j in "123":
            v[f"IKD{j}SM"] = (s[f"LAMKD{j}SM"] - lmd) / p[f"LLKD{j}SM"]
            v[f"PLAMKD{j}SM"] = -p[f"RKD{j}SM"] * v[f"IKD{j}SM"]
        v["IFDSM"] = (s["LAMFDSM"] - lmd) / p["LLFDSM"]
        v["PLAMFDSM"] = v["VFDSM"] - p["RFDSM"] * v["IFDSM"]

        v["LAQSRSM"] = p["LLSSM"] * v["IQ"] + lmq
        v["LADSRSM"] = p["LLSSM"] * v["ID"] + lmd
        v["VQ"] = p["RSSM"] * v["IQ"] + v["WRSM"] * v["LADSRSM"]
        v["VD"] = p["RSSM"] * v["ID"] - v["WRSM"] * v["LAQSRSM"]
        v["VTERM"] = math.sqrt(v["VD"] ** 2 + v["VQ"] ** 2)
        v["TE"] = 0.75 * p["NPSM"] * (v["IQ"] * v["LADSRSM"] - v["ID"] * v["LAQSRSM"])
        v["PWRMPM"] = (v["TE"] + p["KVPM"] * s["IAPM"]) / p["JPM"]

        v["VAPM"] = self.limit(-p["VALIMPM"], p["VALIMPM"],
                               p["KPPM"] * v["WRMERRPM"] + p["KIPM"] * s["IWRMERRPM"]
                               - p["KDPM"] * v["PWRMPM"], "vapm")
        err = v["WRMERRPM"]
        self.check_margin(err, p["WRMSTAR"], "speed error sign")
        high = v["VAPM"] >= p["VALIMPM"] and err >= 0.0
        low = v["VAPM"] <= -p["VALIMPM"] and err <= 0.0
        v["PIWRMERRPM"] = 0.0 if high or low else err
        self.branches["windup"] = "hold-high" if high else "hold-low" if low else "integrate"

        v["PIAPM"] = (v["VAPM"] - p["KVPM"] * s["WRM"] - p["RAPM"] * s["IAPM"]) / p["LAAPM"]
        v["IFDA"] = 1.5 * p["NSFDSM"] * v["IFDSM"]
        v["PIRRF"] = (v["VRRF"] - s["VDC1"] - p["RLRF"] * s["IRRF"]) / (v["LCTRF"] + p["LRF"])
        v["ILOAD"] = s["VDC1"] / p["RLOAD"]
        v["IL12"] = p["K1"] * v["ILOAD"] + p["K2"] * (p["INOM"] - p["DELTAI"])
        v["ICAPRF"] = v["IL12"] + s["VDC1"] / p["RPCRF"] - s["IRRF"]
        self.check_margin(s["IRRF"] - v["IL12"], abs(v["IL12"]) + abs(s["IRRF"]), "charging")
        charging = s["IRRF"] > v["IL12"]
        positive = s["VDC1"] > 0.0
        active = (self.cflag & 1) != 0 and (charging or positive)
        v["PVDCACTRF"] = -v["ICAPRF"] / p["CRF"] if active else 0.0
        v["PVDC1"] = p["PVDCDSTRF"] + v["PVDCACTRF"]
        if (self.cflag & 1) == 0:
            self.branches["capacitor"] = "off"
        elif charging:
            self.branches["capacitor"] = "charging"
        elif positive:
            self.branches["capacitor"] = "discharging"
        else:
            self.branches["capacitor"] = "empty"
        v.update({k: p[k] for k in ("LDASM", "LDPP", "LQASM", "LQPP")})
        return v


def state(**changes):
    """The steady operating point of the default run near T = 4, with changes."""
    s = dict(zip(STATES, [
        7.7719464368254272, 4.0253414785649042, 12.197892114877076, 1.2563516546102786,
        0.53115912485076844, 0.49673560983809434, 0.49673554980348272, 0.49673559009947088,
        -0.058238978225686758, -0.058238977797803237, -0.058238978126813952,
        400.79953535905952, 253.44207732661357]))
    s.update(changes)
    return s


START = dict(zip(STATES, [0.0, 0.0, 0.0, single(0.85) * single(251.7) / single(200.0), 0.0, 0.0,
                          0.0, 0.0, 0.0, 0.0, 0.0, single(400.0), single(251.7)]))
# The default run 10 ms after the start: the capacitor has discharged into the load while the
# field builds up.
EARLY = dict(zip(STATES, [
    1.1311159848654977, 0.2867827695474594, 3.8023959118258364, 1.0861507722234676,
    0.043673474479084977, 0.033125039160148619, 0.022580089028588352, 0.029558466154432122,
    0.0025947519722442402, 0.004148554025383981, 0.0029530583004916356, 25.799808131904481,
    251.76619327250248]))
# The default run 100 ms after the start: the dc link charging up.
CHARGING = dict(zip(STATES, [
    4.8501166960293496, 2.9173709634763458, 25.263368572296965, 1.2094405619867601,
    0.39087682216113995, 0.35928341253603774, 0.35067925745737938, 0.35646779761176672,
    -0.036396694145909299, -0.035031054600345911, -0.036083264370278069, 287.9106677391319,
    252.26569460406148]))

WRMSTAR = single(253.4)

# name, expected branches, states, parameter overrides, CFLAGRF, limiter leak
POINTS = [
    ("start", dict(vfd="inside", vapm="high", windup="hold-high", alpha="no-root",
                   mu="top", capacitor="discharging"), START, {}, -1, False),
    ("early-run", dict(vfd="high", capacitor="charging"), EARLY, {}, -1, False),
    ("charging-up", dict(vfd="high", capacitor="charging"), CHARGING, {}, -1, False),
    ("steady", dict(vfd="inside", vapm="inside", windup="integrate", alpha="found",
                    mu="inside", capacitor="charging"), state(), {}, -1, False),
    ("exciter-low", dict(vfd="low"), state(VDC1=450.0, IVERROREX=0.0), {}, -1, False),
    ("exciter-low-leak", dict(vfd="low"), state(VDC1=450.0, IVERROREX=0.0), {}, -1, True),
    ("exciter-high", dict(vfd="high"), state(IVERROREX=50.0), {}, -1, False),
    ("exciter-high-leak", dict(vfd="high"), state(IVERROREX=50.0), {}, -1, True),
    ("exciter-inside-leak", dict(vfd="inside", vapm="inside"), state(), {}, -1, True),
    ("speed-high-hold", dict(vapm="high", windup="hold-high"), state(WRM=250.0), {}, -1, False),
    ("speed-high-hold-leak", dict(vapm="high", windup="hold-high"), state(WRM=250.0), {}, -1,
     True),
    ("speed-high-zero-error", dict(vapm="high", windup="hold-high"),
     state(WRM=WRMSTAR, IWRMERRPM=10.0), {}, -1, False),
    ("speed-high-integrate", dict(vapm="high", windup="integrate"),
     state(WRM=254.0, IWRMERRPM=10.0), {}, -1, False),
    ("speed-low-hold", dict(vapm="low", windup="hold-low"), state(WRM=257.0), {}, -1, False),
    ("speed-low-hold-leak", dict(vapm="low", windup="hold-low"), state(WRM=257.0), {}, -1, True),
    ("speed-low-zero-error", dict(vapm="low", windup="hold-low"),
     state(WRM=WRMSTAR, IWRMERRPM=-10.0), {}, -1, False),
    ("speed-low-integrate", dict(vapm="low", windup="integrate"),
     state(WRM=253.0, IWRMERRPM=-10.0), {}, -1, False),
    ("angle-at-bound", dict(alpha="bound"),
     state(LAMKQ1SM=0.9, LAMKQ2SM=0.9, LAMKQ3SM=0.9, LAMKD1SM=0.3, LAMKD2SM=0.3,
           LAMKD3SM=0.3, LAMFDSM=0.3), {}, -1, False),
    ("no-dc-current", dict(alpha="found", mu="bottom"), state(IRRF=0.0), {}, -1, False),
    ("large-dc-current", dict(alpha="found", mu="inside"), state(IRRF=60.0), {}, -1, False),
    ("overlap-full", dict(alpha="found", mu="top"), state(IRRF=400.0), {}, -1, False),
    ("reverse-dc-current", dict(capacitor="discharging"), state(IRRF=-2.0), {}, -1, False),
    ("axes-swapped", dict(alpha="found"), state(),
     {"LMQSM": 0.05, "LMDSM": 0.0135, "LLKQ2SM": 0.004, "LLKD2SM": 0.0034}, -1, False),
    ("capacitor-empty", dict(capacitor="empty"), state(VDC1=0.0, IRRF=0.0), {}, -1, False),
    ("capacitor-negative", dict(capacitor="empty"), state(VDC1=-5.0, IRRF=-0.2), {}, -1, False),
    # On the switching values themselves: no charge with an empty capacitor under a current
    # load, and none with the inductor current exactly equal to the load current.
    ("capacitor-empty-loaded", dict(capacitor="empty"), state(VDC1=0.0, IRRF=1.0),
     {"K2": 1.0, "INOM": 2.0}, -1, False),
    ("capacitor-at-load-current", dict(capacitor="empty"), state(VDC1=-5.0, IRRF=-5.0 / 100.0),
     {}, -1, False),
    ("capacitor-recharging", dict(capacitor="charging"), state(VDC1=-5.0, IRRF=1.0), {}, -1,
     False),
    ("capacitor-off", dict(capacitor="off"), state(), {"PVDCDSTRF": 1234.5}, 0, False),
    ("capacitor-off-bit0", dict(capacitor="off"), state(), {}, 2, False),
    ("capacitor-on-bit0", dict(capacitor="charging"), state(), {}, 1, False),
    ("current-source-load", dict(capacitor="discharging"), state(),
     {"K1": 0.5, "K2": 1.0, "INOM": 6.0, "DELTAI": 1.5, "PVDCDSTRF": -20.0}, -1, False),
    ("other-constants", dict(vfd="inside", alpha="found", mu="inside"), state(),
     {"NPSM": 6.0, "RSSM": 0.5, "JPM": 0.3, "KVPM": 0.9, "NSFDSM": 0.03, "RFDSM": 0.2,
      "CRF": 2e-5, "RLOAD": 80.0, "RPCRF": 20000.0, "LRF": 0.01, "RLRF": 2.0, "LAAPM": 0.02,
      "RAPM": 0.6, "KPPM": 700.0, "KIPM": 150.0, "KDPM": 100.0, "KPEX": 2.0, "KIEX": 4.0,
      "RKD1SM": 30.0, "RKQ2SM": 1.2, "LLSSM": 0.001}, -1, False),
]

REQUIRED = {
    "vfd": {"low", "inside", "high"},
    "vapm": {"low", "inside", "high"},
    "windup": {"hold-high", "hold-low", "integrate"},
    "alpha": {"found", "bound", "no-root"},
    "mu": {"bottom", "inside", "top"},
    "capacitor": {"charging", "discharging", "empty", "off"},
}


def main():
    out = []
    out.append("# Operating points of the generator-rectifier model and the derivatives and")
    out.append("# computed variables expected there, written by genrect_oracle.py (do not edit).")
    out.append("# point NAME / branches KEY=VALUE... / leak 0|1 / cflag N / set NAME VALUE")
    out.append("# (constants, before the INITIAL section) / state NAME VALUE / expect NAME VALUE")
    out.append("# (derivatives as d.STATE, the overlap angle as MU) / end")
    reached = {k: set() for k in REQUIRED}
    for name, expected, states, overrides, cflag, leak in POINTS:
        oracle = Oracle({k: float(v) for k, v in overrides.items()}, cflag, leak)
        values = oracle.derivatives(states)
        for key, branch in expected.items():
            if oracle.branches[key] != branch:
                raise SystemExit(f"{name}: {key} is {oracle.branches[key]}, not {branch}")
        for key, branch in oracle.branches.items():
            reached[key].add(branch)
        out.append(f"point {name}")
        out.append("branches " + " ".join(f"{k}={v}" for k, v in sorted(oracle.branches.items())))
        out.append(f"leak {int(leak)}")
        out.append(f"cflag {cflag}")
        for key, value in overrides.items():
            out.append(f"set {key} {float(value)!r}")
        for key in STATES:
            out.append(f"state {key} {float(states[key])!r}")
        for key, deriv in zip(STATES, DERIVATIVES):
            out.append(f"expect d.{key} {values[deriv]!r}")
        for key in ALGEBRAIC:
            out.append(f"expect {key} {values[key]!r}")
        out.append(f"expect MU {oracle.mu!r}")
        out.append("end")
    for key, want in REQUIRED.items():
        if not want <= reached[key]:
            raise SystemExit(f"branches of {key} never reached: {sorted(want - reached[key])}")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "operating_points.txt")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")
    print(f"{len(POINTS)} points written to {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
