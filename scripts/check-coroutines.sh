#!/usr/bin/env bash
# Fails when a co_await breaks the coroutine rule for GCC 12 (README, "Coroutines on GCC 12").
# In the full-expression that holds a co_await (the whole statement, or the condition of an if,
# while, switch or for) there is:
#  - no lambda that captures by copy ([x], [=], [x = ...], [*this]): GCC 12 destroys its copies
#    twice; capturing nothing, by reference or `this` is fine;
#  - no braced initializer (T{...}, {...}): GCC 12 destroys an aggregate's members twice and
#    rejects an initializer list ("array used as initializer");
#  - no conditional operator (?:): GCC 12 destroys the temporary of the branch not taken.
# And a coroutine lambda that captures is named before it is called: called in place, its closure
# dies at the end of the statement while the coroutine still runs.
# Names, members, literals, std::move(name) and temporaries made by a call (QStringLiteral,
# QString::number, tr, std::string(...), a + b) are fine anywhere in the statement.
# Scans app/, tests/, tools/ and backend/ (or the files given) and prints file:line: reason.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find app tests tools backend \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
fi

python3 - "${files[@]}" <<'PY'
import re
import sys

TOKEN = re.compile(r"""
    (?P<raw>R"(?P<delim>[^()\\ ]{0,16})\((?s:.*?)\)(?P=delim)")
  | (?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<chr>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*(?s:.*?)\*/)
  | (?P<directive>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.'])*)
  | (?P<punct>->\*?|::|\.\.\.|&&|\|\||<<=?|>>=?|[-+*/%&|^!=<>]=|\+\+|--|\S)
""", re.VERBOSE | re.MULTILINE)

KEYWORDS_BEFORE_BLOCK = {"else", "do", "try", "mutable", "noexcept", "const", "override", "final", "constexpr"}
TYPE_HEADS = {"class", "struct", "union", "enum", "namespace"}
CONDITION_KEYWORDS = {"if", "while", "switch", "for", "catch"}
NOT_SUBSCRIPT_AFTER = {"return", "co_return", "co_await", "co_yield", "throw", "case"}


def tokens_of(text):
    out = []
    line = 1
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        kind = m.lastgroup
        if kind in ("line_comment", "block_comment", "directive"):
            continue
        if kind in ("raw", "str", "chr"):
            out.append(("literal", '""', line))
        else:
            out.append((kind, m.group(0), line))
    return out


def check_file(path, report):
    with open(path, encoding="utf-8", errors="replace") as f:
        toks = tokens_of(f.read())
    n = len(toks)
    text = [t[1] for t in toks]

    # Matching brackets and each token's innermost open bracket.
    match = [-1] * n
    parent = [-1] * n
    stack = []
    for i, t in enumerate(text):
        parent[i] = stack[-1] if stack else -1
        if t in "([{":
            stack.append(i)
        elif t in ")]}":
            while stack and text[stack[-1]] != {")": "(", "]": "[", "}": "{"}[t]:
                stack.pop()
            if stack:
                open_i = stack.pop()
                match[open_i] = i
                match[i] = open_i
                parent[i] = parent[open_i]

    def prev(i):
        return i - 1 if i > 0 else -1

    # A lambda introducer is a '[' that does not follow something that can be subscripted.
    def is_lambda_intro(i):
        if text[i] != "[" or match[i] < 0:
            return False
        if i + 1 < n and text[i + 1] == "[":
            return False  # an attribute
        if i > 0 and text[i - 1] == "[":
            return False
        p = prev(i)
        if p < 0:
            return True
        kind, t, _ = toks[p]
        if kind in ("name", "number", "literal") and t not in NOT_SUBSCRIPT_AFTER:
            return False
        return t not in (")", "]")

    # Braces: a block (function, statement or lambda body, class, namespace) or a braced initializer.
    is_block = [False] * n

    def statement_head(i):
        # The first token of the run that ends at i within the same bracket.
        j = i
        while j > 0:
            p = j - 1
            if text[p] in (";", "{", "}") and parent[p] == parent[i] or (text[p] in "([" and match[p] > i):
                break
            if text[p] in (")", "]", "}") and match[p] >= 0:
                j = match[p]
                continue
            j = p
        return j

    def brace_is_block(i):
        p = prev(i)
        if p < 0:
            return True
        t = text[p]
        if t in (")", "]", ";", "{", "}", ":"):
            if t == "{":
                return is_block[p]
            if t == ")" and match[p] >= 0 and match[p] > 0 and text[match[p] - 1] == "decltype":
                return False
            return True
        if t in KEYWORDS_BEFORE_BLOCK:
            return True
        head = statement_head(i)
        if text[head] in TYPE_HEADS or (text[head] == "template") or text[head] == "extern":
            return True
        # A trailing return type: ') -> Type {' or '] -> Type {'.
        j = p
        while j >= head:
            if text[j] == "->":
                return True
            if text[j] in (")", "]") and match[j] >= 0:
                j = match[j] - 1
                continue
            if text[j] in ("=", ",", "(", "{", "return", "co_return"):
                break
            j -= 1
        return False

    for i, t in enumerate(text):
        if t == "{":
            is_block[i] = brace_is_block(i)

    def capture_fault(i):
        inner = text[i + 1 : match[i]]
        if not inner:
            return None
        parts, cur, depth = [], [], 0
        for t in inner:
            if t in "([{":
                depth += 1
            elif t in ")]}":
                depth -= 1
            if t == "," and depth == 0:
                parts.append(cur)
                cur = []
            else:
                cur.append(t)
        parts.append(cur)
        for part in parts:
            if not part or part[0] == "&" or part == ["this"]:
                continue
            return "a lambda that captures by copy (" + "".join(part) + ")"
        return None

    def enclosing_block(i):
        j = parent[i]
        while j >= 0 and not (text[j] == "{" and is_block[j]):
            j = parent[j]
        return j

    def full_expression(i):
        block = enclosing_block(i)
        lo = block + 1
        hi = match[block] if block >= 0 else n
        # The statement: from the last ';' or block brace of this block before i to the next one.
        start = i
        j = i - 1
        while j >= lo:
            t = text[j]
            if t in (")", "]") and match[j] >= 0:
                j = match[j] - 1
                continue
            if t == "}" and match[j] >= 0:
                if is_block[match[j]]:
                    break
                j = match[j] - 1
                continue
            if t in (";", "{") and (t == ";" or is_block[j]):
                break
            if t in ("(", "[", "{"):
                j -= 1
                continue
            j -= 1
        start = j + 1
        j = i
        while j < hi:
            t = text[j]
            if t in ("(", "[") and match[j] > j:
                j = match[j] + 1
                continue
            if t == "{" and match[j] > j:
                if is_block[j]:
                    break
                j = match[j] + 1
                continue
            if t == ";" or t == "}":
                break
            j += 1
        end = j
        # Inside the condition of an if, while, switch or for: just that part.
        k = parent[i]
        while k >= 0 and k >= start:
            if text[k] == "(" and k > 0 and text[k - 1] in CONDITION_KEYWORDS:
                start, end = k + 1, match[k]
                if text[k - 1] == "for":
                    a = i
                    while a > start and not (text[a - 1] == ";" and parent[a - 1] == k):
                        a -= 1
                    b = i
                    while b < end and not (text[b] == ";" and parent[b] == k):
                        b += 1
                    start, end = a, b
                break
            k = parent[k]
        return start, end

    def faults_in(start, end):
        found = []
        j = start
        while j < end:
            t = text[j]
            if t == "{" and match[j] > j:
                if is_block[j]:
                    j = match[j] + 1  # a lambda's body holds full-expressions of its own
                    continue
                found.append("a braced initializer")
            elif t == "[" and is_lambda_intro(j):
                fault = capture_fault(j)
                if fault:
                    found.append(fault)
            elif t == "?":
                found.append("a conditional operator (?:)")
            j += 1
        return found

    seen = set()
    for i, t in enumerate(text):
        if t != "co_await":
            continue
        start, end = full_expression(i)
        if (start, end) in seen:
            continue
        seen.add((start, end))
        for fault in dict.fromkeys(faults_in(start, end)):
            report(path, toks[i][2], "co_await in a full-expression with " + fault)

    # A coroutine lambda with captures, called where it is written.
    for i, t in enumerate(text):
        if t != "[" or not is_lambda_intro(i) or match[i] + 1 >= n or match[i] == i + 1:
            continue
        j = match[i] + 1
        while j < n and text[j] != "{" and text[j] != ";":
            if text[j] in ("(", "[") and match[j] > j:
                j = match[j] + 1
                continue
            j += 1
        if j >= n or text[j] != "{" or match[j] < 0:
            continue
        signature = text[match[i] + 1 : j]
        if "->" not in signature or not any(s == "Task" for s in signature):
            continue
        after = match[j] + 1
        if after < n and text[after] == "(":
            report(path, toks[i][2], "a coroutine lambda with captures called in place (name it first)")


faults = []
for path in sys.argv[1:]:
    found = []
    check_file(path, lambda p, line, reason: found.append((line, reason)))
    faults += [f"{path}:{line}: {reason}" for line, reason in sorted(found)]

if faults:
    print("\n".join(faults), flush=True)
    print(f"coroutines: {len(faults)} place(s) against the GCC 12 rule", file=sys.stderr)
    sys.exit(1)
print("coroutines: every co_await follows the GCC 12 rule")
PY
