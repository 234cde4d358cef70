"""The command line's messages and the table of docs/messages.md say the same.

  messages_test.py SOURCE_DIR

Every message the front prints is the format string of a printf-like call
(fprintf, printf, fputs, puts) in one of the files driver/*.cpp and
driver/*.h, in subfolders too: the files are taken by that pattern, so the
front may be split into more files, or its messages moved between them,
without touching this test.  The readers' and writers' refusals are worded
in imageio/wording.cpp, for every client, and printed from there: its
format(...) calls are messages too.  Every such
message must match a message of the table, and every message of the table
must match one of them, so that neither a new message nor a stale row goes
unnoticed.

Matching: a format's text is compared with the table's text with the line
feeds and spaces around both left off (the table shows messages without
them).  Each printf conversion of the format (%s, %d, %lld, %3.3f, ...) stands
for any text of one or more characters, which the table writes as a
placeholder (NAME, W, REASON) or as the value that is always printed there
(4 in "Please input at least 4 frames!", 1024 in the thread counts); %% is a
percent sign.  So "File %s has maxval %d; this run needs %d." is documented by
"File NAME has maxval M; this run needs N.".  A text a message takes through
%s from elsewhere (a reason, a pattern's fault) is the table's business alone:
the row shows it, and the row must still match the format.

Not messages: formats without a letter or with terminal escapes (the progress
line's drawing), and text blocks of several lines (the usage of --help,
documented as a whole).  Rows whose Meaning cell names getopt_long document
what glibc's parser prints itself, which no format here holds.
"""
import glob
import os
import re
import sys

CALLS = re.compile(r"\b(?:std::)?(fprintf|printf|fputs|puts)\s*\(")
FORMAT_ARGUMENT = {"fprintf": 1, "printf": 0, "fputs": 0, "puts": 0, "format": 0}
# The wording of the readers' refusals: text returned by format(), which the
# front prints whole.
WORDING = ("imageio/wording.cpp", re.compile(r"(?<![\w:])(format)\s*\("))
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "r": "\r", "0": "\0", "033": "\033"}


def without_comments(code):
    """The code with its comments blanked, string and character literals kept."""
    out, i = [], 0
    while i < len(code):
        if code.startswith("//", i):
            i = code.find("\n", i) if code.find("\n", i) >= 0 else len(code)
        elif code.startswith("/*", i):
            i = code.index("*/", i) + 2
            out.append(" ")
        elif code[i] in "\"'":
            j = i + 1
            while code[j] != code[i]:
                j += 2 if code[j] == "\\" else 1
            out.append(code[i:j + 1])
            i = j + 1
        else:
            out.append(code[i])
            i += 1
    return "".join(out)


def arguments(code, start):
    """The top-level arguments of the call whose '(' ends at start."""
    args, depth, i, begin = [], 0, start, start
    while True:
        ch = code[i]
        if ch in "\"'":
            j = i + 1
            while code[j] != ch:
                j += 2 if code[j] == "\\" else 1
            i = j + 1
            continue
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                args.append(code[begin:i])
                return args
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(code[begin:i])
            begin = i + 1
        i += 1


def unescape(body):
    return re.sub(r"\\(033|[ntr0\\\"'])", lambda m: ESCAPES[m.group(1)], body)


def literal_groups(argument):
    """The texts of the argument: adjacent literals joined, one per branch of a ?: ."""
    groups, current = [], None
    for token in re.finditer(r'"((?:[^"\\]|\\.)*)"|(\S)', argument):
        if token.group(1) is not None:
            current = (current or "") + unescape(token.group(1))
        else:
            if current is not None:
                groups.append(current)
            current = None
    if current is not None:
        groups.append(current)
    return groups


def source_messages(source_dir):
    messages = []
    driver = os.path.join(source_dir, "driver")
    paths = glob.glob(os.path.join(driver, "**", "*.cpp"), recursive=True)
    paths += glob.glob(os.path.join(driver, "**", "*.h"), recursive=True)
    sources = [(path, CALLS) for path in sorted(paths)]
    sources.append((os.path.join(source_dir, WORDING[0]), WORDING[1]))
    for path, calls in sources:
        with open(path, encoding="utf-8") as f:
            code = without_comments(f.read())
        for call in calls.finditer(code):
            args = arguments(code, call.end())
            index = FORMAT_ARGUMENT[call.group(1)]
            if len(args) <= index:
                continue
            for text in literal_groups(args[index]):
                text = text.strip()
                if not re.search(r"[A-Za-z]", text) or "\033" in text or text.count("\n") >= 2:
                    continue
                messages.append((os.path.relpath(path, source_dir), text))
    return messages


def format_pattern(text):
    """A regular expression for the texts a format prints."""
    parts = re.split(r"(%%|%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp])", text)
    regex = ""
    for k, part in enumerate(parts):
        if k % 2 == 0:
            regex += re.escape(part)
        else:
            regex += "%" if part == "%%" else ".+?"
    return re.compile(regex, re.S)


def table_messages(path):
    """(message, meaning cell) for every backticked text in the table's first column."""
    rows = []
    with open(path, encoding="utf-8") as f:
        lines = [line for line in f if line.startswith("|")]
    if len(lines) < 3:
        sys.exit(f"messages_test: no table in {path}")
    for line in lines[2:]:
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        meaning = cells[1] if len(cells) > 1 else ""
        for text in re.findall(r"`([^`]+)`", cells[0]):
            rows.append((text.replace("\\|", "|").strip(), meaning))
    return rows


def main():
    source_dir = sys.argv[1]
    table_path = os.path.join(source_dir, "docs", "messages.md")
    found = source_messages(source_dir)
    rows = table_messages(table_path)
    if not found:
        sys.exit("messages_test: no message found in driver/")
    faults = []
    patterns = [(where, text, format_pattern(text)) for where, text in found]
    for where, text, pattern in patterns:
        if not any(pattern.fullmatch(row) for row, _ in rows):
            faults.append(f"{where}: {text!r} is in no row of docs/messages.md")
    for row, meaning in rows:
        if "getopt_long" in meaning:
            continue
        if not any(pattern.fullmatch(row) for _, _, pattern in patterns):
            faults.append(f"docs/messages.md: {row!r} is printed by no format in driver/")
    for fault in faults:
        print(fault)
    print(f"messages_test: {len(found)} formats, {len(rows)} rows, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
