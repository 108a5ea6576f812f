#!/usr/bin/env python3
"""Renders the manual pages as a reader sees them and checks what they quote.

  manual_messages_test.py SOURCE_DIR

Each page is rendered with `mandoc -Tutf8` (wide, so no quote is broken over
two lines). Three checks:
  1. Every quote written in the page source (the arguments of .Ql, .Dq, .Sq
     and .Qq, and the messages DIAGNOSTICS lists) shows in the rendered page
     with all its words: a word mdoc takes for a macro (No, At, In, ...) and
     swallows is a fault, and so are quotes rendered inside one another.
  2. Every rendered quote that reads as a message is one the programs print:
     it shows, from the start of a word to the end of one, in a line the
     tests expect the programs to print (the lines of the string literals of
     tests/ and src/*_test.cc), each of the page's words for a part that
     differs from run to run (NAME, FILE, N, ...) standing for any text.
     Or a printf format of the product sources (src/, not the tests) prints
     it whole, a conversion standing for any text: for the messages no test
     spells out in full.
  3. Every message DIAGNOSTICS lists is such a message as well.
Quotes that are no message (a command line to type, a pattern, a mode
letter) are the short syntax quotes and the ones in NOT_MESSAGES below.
"""
import pathlib
import re
import subprocess
import sys

PAGES = ["man/vfimg.1", "man/vfimg-disk.1"]

# Quoted texts of the pages that are something to type or a name, not a
# message of the programs.
NOT_MESSAGES = {
    "$COMSPEC /C WORD1 word2 ...",
    "$COMSPEC /C words ...",
    "COMSPEC /C WORD1 word2 ...",
    "/bin/sh -c \"ls -l\"",
    "%NAME%",
    "'*.BAS'",
    "SAVE 'a\\b'",
    "DREP111B",
    "n88-2d",
    "n88-2dd",
    "n88-2hd",
    "raw",
    "alternate sides",
    "[xyz]",
    # The line before each DiskFile's report: the argument and a colon.
    "file:",
    # The generic form of every failure line of vfimg-disk and vfimg.
}

OPEN, CLOSE = "\u2018", "\u2019"


def render(page):
    out = subprocess.run(["mandoc", "-Tutf8", "-O", "width=1000", page],
                         check=True, capture_output=True, text=True).stdout
    return re.sub(".\b", "", out).replace("\u00a0", " ")


def rendered_quotes(text):
    """The texts between single quotes, and the ones holding another quote."""
    quotes, nested = [], []
    for line in text.splitlines():
        depth, start = 0, 0
        for i, ch in enumerate(line):
            if ch == OPEN:
                if depth == 0:
                    start = i + 1
                else:
                    nested.append(line.strip())
                depth += 1
            elif ch == CLOSE and depth > 0:
                depth -= 1
                if depth == 0:
                    quotes.append(line[start:i])
    return quotes, nested


# --- the page source -------------------------------------------------------

ESCAPES = [("\\&", ""), ("\\(dq", '"'), ("\\(en", "\u2013"), ("\\ ", " "),
           ("\\e", "\\"), ("\\-", "-")]
# mdoc macros the pages use to lay text out; any other word counts as text,
# so a message word that mdoc would take for a macro shows as missing.
LAYOUT_MACROS = {"Ql", "Dq", "Sq", "Qq", "Pq", "Po", "Pc", "Ns", "Pf", "Ar",
                 "Cm", "Ev", "Fl", "Pa", "Sx", "Xr", "Em", "Fn", "Nm", "Op",
                 "Oo", "Oc"}
DELIMITERS = {".", ",", ";", ":", ")", "(", "?", "!"}


def unescape(word):
    for code, text in ESCAPES:
        word = word.replace(code, text)
    return word


def tokens(line):
    """Splits a macro line into words as mdoc does: blanks separate, double
    quotes group, an escaped blank stays inside its word."""
    out, word, quoted, i = [], "", False, 0
    while i < len(line):
        ch = line[i]
        if ch == "\\" and i + 1 < len(line):
            word += line[i:i + 2]
            i += 2
            continue
        if ch == '"':
            quoted = not quoted
        elif ch == " " and not quoted:
            if word:
                out.append(word)
            word = ""
        else:
            word += ch
        i += 1
    if word:
        out.append(word)
    return out


def source_quotes(source):
    """(kind, text) of every quote the source writes: kind is "quote" for
    the quoting macros and "diagnostic" for a DIAGNOSTICS item."""
    found, section = [], ""
    for line in source.splitlines():
        if line.startswith(".Sh "):
            section = line[4:]
        if not line.startswith("."):
            continue
        words = tokens(line[1:])
        if section == "DIAGNOSTICS" and words and words[0] == "It":
            messages = [unescape(m) for m in " ".join(words[1:]).split(" , ")]
            found.append(("diagnostic", messages))
            continue
        for k, word in enumerate(words):
            if word not in ("Ql", "Dq", "Sq", "Qq"):
                continue
            text = []
            for w in words[k + 1:]:
                if w in LAYOUT_MACROS:
                    break
                text.append(w)
            while text and text[-1] in DELIMITERS:
                text.pop()
            if text:
                kind = "quote" if word in ("Ql", "Sq") else "double quote"
                found.append((kind, unescape(" ".join(text))))
    return found


# --- the programs' messages ------------------------------------------------

def literals(code):
    """The string literals of C++ code, adjacent ones joined, comments and
    character literals skipped."""
    out, i, n = [], 0, len(code)
    pending, joinable = None, False
    while i < n:
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = n if i < 0 else i
        elif code.startswith("/*", i):
            i = code.find("*/", i) + 2
        elif code[i] == "'":
            i += 1
            while code[i] != "'":
                i += 2 if code[i] == "\\" else 1
            i += 1
            joinable = False
        elif code[i] == '"' and code[i - 1:i] == "R" and code[i + 1:i + 2] == "(":
            j = code.index(')"', i)
            pending, joinable = flush(out, pending), False
            i = j + 2
        elif code[i] == '"':
            j = i + 1
            while code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            text = code[i + 1:j]
            pending = pending + text if pending is not None and joinable else flush(out, pending) or text
            joinable = True
            i = j + 1
        else:
            if not code[i].isspace():
                joinable = False
            i += 1
    flush(out, pending)
    return out


def flush(out, pending):
    if pending is not None:
        out.append(pending)
    return None


C_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r", "'": "'", "0": "\0"}


def expected_output_lines(root):
    """Every line of every string literal of the tests: the outputs they
    expect the programs to print, among other things."""
    lines = set()
    paths = list((root / "tests").glob("*.cc")) + list((root / "src").rglob("*_test.cc"))
    for path in sorted(paths):
        for literal in literals(path.read_text(encoding="utf-8", errors="replace")):
            lines.update(unescape_c(literal).split("\n"))
    return sorted(lines)


CONVERSION = re.compile(r"%[-+ #0]*[0-9*]*(?:\.[0-9*]+)?(?:hh|h|ll|l|z|j|t)?[diouxXcs]")


def unescape_c(literal):
    return re.sub(r"\\(x[0-9A-Fa-f]{2}|.)", lambda m: C_ESCAPES.get(m.group(1), m.group(0)), literal)


def product_formats(root):
    """The printf formats and texts of the product sources, each as a
    regular expression in which a conversion stands for any text; those with
    less than a word of their own are left out."""
    formats = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".cc", ".h") or path.stem.endswith("_test"):
            continue
        for literal in literals(path.read_text(encoding="utf-8", errors="replace")):
            text = unescape_c(literal).strip("\n")
            pieces = CONVERSION.split(text.replace("%%", "\0"))
            if re.search(r"[A-Za-z]{3}", "".join(pieces)):
                formats.append(re.compile(
                    ".+".join(re.escape(p.replace("\0", "%")) for p in pieces) + r"\Z"))
    return formats


# The words the pages write for a part that differs from run to run, and
# "..": each stands for any text.
PLACEHOLDERS = r"NAME|EXT|FILE|N|M|WORD|ARGUMENT|FIRST|VALUE|XX|RAW|REASON|\.\.\.?"


def message_pattern(quote):
    """A regular expression for the output a quoted message stands for. It
    must start where an output line or one of its words starts, and end
    where the line or a word ends."""
    parts = re.split(rf"((?<![A-Za-z0-9])(?:{PLACEHOLDERS})(?![A-Za-z0-9]))", quote)
    pattern = ""
    for k, part in enumerate(parts):
        if k % 2:
            pattern += ".+?"
        elif re.fullmatch(r" +", part) and 0 < k < len(parts) - 1:
            pattern += " *"
        else:
            pattern += re.escape(part)
    return re.compile(rf"(?:^|(?<=[ \"'])){pattern}(?=$|[ \"':])")


def is_message(text, messages):
    """Whether a line the tests expect shows the quote, or a format of the
    product prints it whole."""
    outputs, formats = messages
    pattern = message_pattern(text)
    return (any(pattern.search(line) for line in outputs)
            or any(f.match(text) for f in formats))


def reads_as_message(text):
    """A quote with a word of three letters or more that is not a command to
    type: the syntax quotes (`*`, `+P-E`, `^t`, `[A-C]`) have none."""
    if not re.search(r"[A-Za-z]{3}", text):
        return False
    if re.match(r"(vfimg|vfimg-disk) (?!:)", text) and not text.startswith(("vfimg: ", "vfimg-disk: ")):
        return False
    return text not in NOT_MESSAGES


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    outputs = (expected_output_lines(root), product_formats(root))
    faults = []
    for page in PAGES:
        path = root / page
        rendered = render(str(path))
        lines = [line.strip() for line in rendered.splitlines()]
        quotes, nested = rendered_quotes(rendered)
        for line in sorted(set(nested)):
            faults.append(f"{page}: quotes rendered inside one another: {line}")
        for kind, text in source_quotes(path.read_text(encoding="utf-8")):
            if kind == "diagnostic":
                if ", ".join(text) not in lines:
                    faults.append(f"{page}: DIAGNOSTICS lists '{', '.join(text)}', "
                                  "which renders otherwise")
                for message in text:
                    if not is_message(message, outputs):
                        faults.append(f"{page}: DIAGNOSTICS lists '{message}', "
                                      "which no program prints")
            elif kind == "double quote":
                if f'"{text}"' not in rendered and f"\u201c{text}\u201d" not in rendered:
                    faults.append(f"{page}: the source quotes '{text}', "
                                  "but the page shows it otherwise")
            elif text not in quotes:
                faults.append(f"{page}: the source quotes '{text}', but the page shows it otherwise")
        for text in quotes:
            if reads_as_message(text) and not is_message(text, outputs):
                faults.append(f"{page}: quotes '{text}', which no program prints")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"manual pages: every quote renders whole and every message is printed "
          f"(against {len(outputs[0])} lines the tests expect and {len(outputs[1])} formats)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
