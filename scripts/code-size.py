#!/usr/bin/env python3
"""Fails naming each function of src/ that is too long to read, and each file.

A function reads as one piece up to 100 lines, and main.cpp, which keeps
only the order of the run, up to 80; a file of src/ up to 700. This reads
every .h and .cpp of src/, finds each function body by its braces (with
comments, strings and characters blanked out, and only the first branch
of each #if kept), and counts a function from the first line of its head
to its closing brace: the lambdas and blocks inside it count toward it.
A function is a body whose head ends in ")" (and const, noexcept,
override, a trailing return type or a constructor's initializers), at
namespace scope or in a class; a namespace, a class, an enum or an
initializer is not one, and neither is a brace that doesn't balance:
that is an error of its own, so that nothing goes unmeasured.
  scripts/code-size.py [SRC]      (default: src/ beside this script)
"""
import os
import re
import sys

FUNCTION_LIMIT = 100
MAIN_FUNCTION_LIMIT = 80
FILE_LIMIT = 700


def blanked(text):
    """The text with comments, string and character literals and
    preprocessor lines made spaces, every line feed kept, so that only
    code is left where it stood. Of each #if, #ifdef or #ifndef, the lines
    up to its first #else or #elif are kept; the other branches are blanked,
    so that braces split between branches count once."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    skip_depth = 0  # > 0: inside a branch after the first, at this #if depth
    if_depth = 0
    while i < n:
        c = text[i]
        if at_line_start:
            j = i
            while j < n and text[j] in " \t":
                j += 1
            if j < n and text[j] == "#":
                # A directive, with its continuation lines.
                end = j
                while True:
                    end = text.find("\n", end)
                    if end == -1:
                        end = n
                        break
                    if text[end - 1] != "\\":
                        break
                    end += 1
                directive = re.match(r"#\s*(\w*)", text[j:end]).group(1)
                if directive in ("if", "ifdef", "ifndef"):
                    if_depth += 1
                elif directive in ("else", "elif") and (skip_depth == 0 or skip_depth == if_depth):
                    skip_depth = if_depth
                elif directive == "endif":
                    if skip_depth == if_depth:
                        skip_depth = 0
                    if_depth -= 1
                out.append(re.sub(r"[^\n]", " ", text[i:end]))
                i = end
                continue
            at_line_start = False
        if skip_depth and c != "\n":
            end = text.find("\n", i)
            end = n if end == -1 else end
            out.append(" " * (end - i))
            i = end
            continue
        if c == "\n":
            out.append(c)
            i += 1
            at_line_start = True
            continue
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end == -1 else end
            out.append(" " * (end - i))
            i = end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end == -1 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end == -1 else end + len(close)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and re.match(r"\d", text[i - 1]))):
            # A literal up to its unescaped closing quote; a ' after a
            # digit is a digit separator (1'000), not a character.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(c + " " * (end - i - 2) + c if end - i >= 2 else c)
            i = end
            continue
        out.append(c)
        i += 1
    return "".join(out)


QUALIFIERS = re.compile(r"\)\s*(?:(?:const|volatile|noexcept(?:\s*\([^()]*\))?|override|final|mutable|&&?)\s*)*"
                        r"(?:->[^{};()]+)?$")


def kind_of(head):
    """What the brace after `head` opens: a namespace, a class (whose
    methods are looked for), a function, or a block of another kind."""
    head = " ".join(head.split())
    if re.match(r"^(?:inline\s+)?namespace\b", head) or re.match(r'^extern\s*"\s*"$', head):
        return "namespace"
    if QUALIFIERS.search(head):
        return "function"
    if re.match(r"^(?:template\s*<[^{]*>\s*)?(?:typedef\s+)?(?:struct|class|union|enum)\b", head):
        return "class"
    # A constructor's initializers: "x(...) : a(b), c(d)".
    if re.search(r"\)\s*:\s*[\w:]+\s*[({]", head) and head.endswith(")"):
        return "function"
    return "block"


def function_name(head):
    """The name before the parameters: "walk::scan_directory", "operator==",
    or "(lambda)" for a lambda given a name."""
    head = " ".join(head.split())
    depth, cut = 0, len(head)
    for k, ch in enumerate(head):
        if ch in "<[":
            depth += 1
        elif ch in ">]" and depth:
            depth -= 1
        elif ch == "(" and depth == 0:
            cut = k
            break
    m = re.search(r"((?:[A-Za-z_~][\w]*::)*(?:operator\s*\S+|~?[A-Za-z_]\w*))\s*$", head[:cut])
    return m.group(1) if m else "(lambda)"


# A head that a brace continues rather than ends: a constructor's
# initializers, the brace after a member's name ("x() : a{1}, b{2} {").
initializer = re.compile(r"\)\s*:(?!:)[^;]*[\w>]\s*$")


def functions(text):
    """Each function of a file's text: its name, first line and last line.
    Raises ValueError, with the line, where the braces don't balance."""
    code = blanked(text)
    found = []
    # Each open brace: (kind, head, first line of the head).
    stack = []
    head, head_line, line = [], None, 1
    # Parentheses open in the head, and braces that belong to it: a default
    # argument's "= {}", a constructor's initializer "a{1}".
    parens = braces = 0
    for ch in code:
        if ch == "\n":
            line += 1
        in_function = any(kind in ("function", "block") for kind, _, _ in stack)
        if in_function:
            if ch == "{":
                stack.append(("block", "", line))
            elif ch == "}":
                kind, name, start = stack.pop()
                if kind == "function":
                    found.append((name, start, line))
            continue
        if ch in "()":
            parens += 1 if ch == "(" else -1 if parens else 0
        if ch == "{" and (parens or braces or initializer.search("".join(head))):
            braces += 1
            head.append(ch)
            continue
        if ch == "}" and braces:
            braces -= 1
            head.append(ch)
            continue
        if ch == "{":
            kind = kind_of("".join(head))
            stack.append((kind, function_name("".join(head)) if kind == "function" else "", head_line or line))
            head, head_line, parens = [], None, 0
        elif ch == "}":
            if not stack:
                raise ValueError(f"line {line}: a '}}' that closes nothing")
            stack.pop()
            head, head_line, parens = [], None, 0
        elif ch == ";" and not parens:
            head, head_line = [], None
        else:
            if not ch.isspace() and head_line is None:
                head_line = line
            head.append(ch)
    if stack:
        raise ValueError(f"line {stack[-1][2]}: a '{{' that nothing closes")
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    too_long, longest_function, longest_file = [], None, None
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            lines = text.count("\n") + (not text.endswith("\n") and text != "")
            if lines > FILE_LIMIT:
                too_long.append(f"  {rel}: {lines} lines, over {FILE_LIMIT}")
            if not longest_file or lines > longest_file[1]:
                longest_file = (rel, lines)
            limit = MAIN_FUNCTION_LIMIT if rel == "main.cpp" else FUNCTION_LIMIT
            try:
                found = functions(text)
            except ValueError as e:
                too_long.append(f"  {rel}: can't be measured, {e}")
                continue
            for fn, first, last in found:
                length = last - first + 1
                if length > limit:
                    too_long.append(f"  {rel}:{first}: {fn}, {length} lines, over {limit}")
                if not longest_function or length > longest_function[2]:
                    longest_function = (f"{rel}:{first}", fn, length)
    if too_long:
        print("too long to read as one piece:\n" + "\n".join(too_long), file=sys.stderr)
        sys.exit(1)
    if longest_function:
        print(f"the longest function: {longest_function[0]} {longest_function[1]}, {longest_function[2]} lines")
    if longest_file:
        print(f"the longest file: {longest_file[0]}, {longest_file[1]} lines")


main()
