#!/usr/bin/python3
"""Writes node_oracle.txt: random expression trees with a point, the value computed with
Python's math in the order the engine evaluates, and the partial derivatives from SymPy.

Each line: prefix tree <TAB> x1 x2 x3 x4 <TAB> value <TAB> d/dx1 d/dx2 d/dx3 d/dx4.
Trees have at least three operators and are kept only where every function is comfortably inside its domain and away from the
kinks of abs, min and max, so that central differences agree as well.

Run with Debian's python3 (python3-sympy): /usr/bin/python3 make_node_oracle.py
"""
import math
import random
import signal

import sympy

VARS = ["x1", "x2", "x3", "x4"]
SYMS = {name: sympy.Symbol(name, real=True) for name in VARS}
UNARY = ["neg", "sqrt", "abs", "sin", "cos", "tan", "asin", "acos", "atan", "exp", "ln", "log",
         "tanh", "cosh", "sinh", "coth"]
BINARY = ["+", "-", "*", "/", "^"]
CHAINS = ["sum", "prod", "min", "max"]


class OutOfDomain(Exception):
    pass


def leaf(rng):
    if rng.random() < 0.7:
        return ("var", rng.choice(VARS))
    return ("const", float(repr(round(rng.uniform(-3, 3), 3))))


def operators(t):
    if t[0] in ("var", "const"):
        return 0
    return 1 + sum(operators(a) for a in t[1:])


def tree(rng, depth):
    if depth == 0 or rng.random() < 0.15:
        return leaf(rng)
    r = rng.random()
    if r < 0.4:
        return (rng.choice(BINARY), tree(rng, depth - 1), tree(rng, depth - 1))
    if r < 0.75:
        return (rng.choice(UNARY), tree(rng, depth - 1))
    n = rng.randint(1, 4)
    return (rng.choice(CHAINS),) + tuple(tree(rng, depth - 1) for _ in range(n))


def text(t):
    if t[0] == "var":
        return t[1]
    if t[0] == "const":
        return repr(t[1])
    return "(" + " ".join([t[0]] + [text(a) for a in t[1:]]) + ")"


def value(t, point):
    """The engine's evaluation order and operations, with domain margins."""
    op = t[0]
    if op == "var":
        return point[t[1]]
    if op == "const":
        return t[1]
    args = [value(a, point) for a in t[1:]]
    a = args[0]
    if op == "+":
        v = a + args[1]
    elif op == "-":
        v = a - args[1]
    elif op == "*":
        v = a * args[1]
    elif op == "/":
        if abs(args[1]) < 0.1:
            raise OutOfDomain
        v = a / args[1]
    elif op == "^":
        if a < 0.1 or abs(args[1]) > 4:
            raise OutOfDomain
        v = math.pow(a, args[1])
    elif op == "neg":
        v = -a
    elif op == "sqrt":
        if a < 0.1:
            raise OutOfDomain
        v = math.sqrt(a)
    elif op == "abs":
        if abs(a) < 0.1:
            raise OutOfDomain
        v = a if a > 0 else -a
    elif op in ("sin", "cos", "atan"):
        v = getattr(math, op)(a)
    elif op == "tan":
        if abs(math.cos(a)) < 0.1:
            raise OutOfDomain
        v = math.tan(a)
    elif op in ("asin", "acos"):
        if abs(a) > 0.9:
            raise OutOfDomain
        v = getattr(math, op)(a)
    elif op in ("exp", "cosh", "sinh"):
        if abs(a) > 10:
            raise OutOfDomain
        v = getattr(math, op)(a)
    elif op == "ln":
        if a < 0.1:
            raise OutOfDomain
        v = math.log(a)
    elif op == "log":
        if a < 0.1:
            raise OutOfDomain
        v = math.log10(a)
    elif op == "tanh":
        v = math.tanh(a)
    elif op == "coth":
        if abs(a) < 0.1:
            raise OutOfDomain
        v = 1.0 / math.tanh(a)
    elif op in ("sum", "prod"):
        v = a
        for x in args[1:]:
            v = v + x if op == "sum" else v * x
    elif op in ("min", "max"):
        ordered = sorted(args)
        if any(ordered[i + 1] - ordered[i] < 0.01 for i in range(len(ordered) - 1)):
            raise OutOfDomain
        v = min(args) if op == "min" else max(args)
    else:
        raise ValueError(op)
    if not math.isfinite(v) or abs(v) > 1e4:
        raise OutOfDomain
    return v


def symbolic(t, point):
    """The SymPy expression, with min and max resolved to the argument selected at point."""
    op = t[0]
    if op == "var":
        return SYMS[t[1]]
    if op == "const":
        return sympy.Float(t[1], 30)
    args = [symbolic(a, point) for a in t[1:]]
    a = args[0]
    simple = {"+": lambda: a + args[1], "-": lambda: a - args[1], "*": lambda: a * args[1],
              "/": lambda: a / args[1], "^": lambda: a ** args[1], "neg": lambda: -a,
              "sqrt": lambda: sympy.sqrt(a), "abs": lambda: sympy.Abs(a), "sin": lambda: sympy.sin(a),
              "cos": lambda: sympy.cos(a), "tan": lambda: sympy.tan(a), "asin": lambda: sympy.asin(a),
              "acos": lambda: sympy.acos(a), "atan": lambda: sympy.atan(a), "exp": lambda: sympy.exp(a),
              "ln": lambda: sympy.log(a), "log": lambda: sympy.log(a) / sympy.log(10),
              "tanh": lambda: sympy.tanh(a), "cosh": lambda: sympy.cosh(a), "sinh": lambda: sympy.sinh(a),
              "coth": lambda: sympy.coth(a), "sum": lambda: sympy.Add(*args), "prod": lambda: sympy.Mul(*args)}
    if op in simple:
        return simple[op]()
    values = [value(x, point) for x in t[1:]]
    pick = values.index(min(values) if op == "min" else max(values))
    return args[pick]


def on_alarm(signum, frame):
    raise TimeoutError


def main():
    signal.signal(signal.SIGALRM, on_alarm)
    rng = random.Random(20261214)
    lines = []
    while len(lines) < 300:
        t = tree(rng, rng.randint(2, 5))
        if operators(t) < 3:
            continue
        point = {name: float(repr(round(rng.uniform(-2, 2), 4))) for name in VARS}
        try:
            v = value(t, point)
        except (OutOfDomain, OverflowError, ValueError, ZeroDivisionError):
            continue
        expr = symbolic(t, point)
        subs = {SYMS[name]: sympy.Float(point[name], 30) for name in VARS}
        derivatives = []
        # A tree whose derivative SymPy is slow to evaluate is left out.
        signal.alarm(5)
        try:
            for name in VARS:
                d = sympy.diff(expr, SYMS[name]).evalf(30, subs=subs)
                derivatives.append(sympy.sstr(sympy.Float(d, 20), full_prec=False))
        except TimeoutError:
            continue
        finally:
            signal.alarm(0)
        lines.append("\t".join([text(t), " ".join(repr(point[n]) for n in VARS), repr(v), " ".join(derivatives)]))
    with open("node_oracle.txt", "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
