# Writes the manual page tavik.1 from README.md: its Usage section (the first
# code block is the synopsis, the rest the description; "### Environment"
# becomes the ENVIRONMENT section), then its Examples, Exit status, Output
# file and Checking a decompilation sections, and SEE ALSO. Knows the Markdown the README uses: paragraphs, "- " lists,
# code blocks, tables, `code`, **bold** and *emphasis*.
#   awk -v version=0.9.19 -v out=tavik.1 -f readme-to-man.awk README.md

# Backslashes and minus signs as roff wants them; a leading dot or quote
# would start a request.
function escape(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  gsub(/—/, "\\(em", s)
  gsub(/→/, "\\(->", s)
  return s
}

function guard(s) {
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

# Inline Markdown: `code` and **bold** in bold, *emphasis* in italics. Bold
# and emphasis may go on over a line end, up to the end of the paragraph.
function inline(s,    result, c, code) {
  s = escape(s)
  result = ""
  code = 0
  while (length(s) > 0) {
    c = substr(s, 1, 1)
    if (c == "`") {
      code = !code
      result = result (code ? "\\fB" : (bold ? "\\fB" : (italic ? "\\fI" : "\\fR")))
      s = substr(s, 2)
    } else if (!code && substr(s, 1, 2) == "**") {
      bold = !bold
      result = result (bold ? "\\fB" : "\\fR")
      s = substr(s, 3)
    } else if (!code && c == "*" && (italic || substr(s, 2, 1) != " ")) {
      italic = !italic
      result = result (italic ? "\\fI" : "\\fR")
      s = substr(s, 2)
    } else {
      result = result c
      s = substr(s, 2)
    }
  }
  return guard(result)
}

function emit(line) {
  # A paragraph break right after a heading or another break adds nothing.
  if (line == ".PP" && last ~ /^\.(SH|SS|PP)/) return
  print line > out
  last = line
}

# A heading's text, without Markdown marks.
function heading(s) {
  gsub(/`/, "", s)
  return escape(s)
}

function trim(s) {
  sub(/^[ \t]+/, "", s)
  sub(/[ \t]+$/, "", s)
  return s
}

BEGIN {
  emit(".TH TAVIK 1 \"\" \"Tavik " version "\" \"User Commands\"")
  emit(".SH NAME")
  emit("tavik \\- decompile compiled Lua 4.0 chunks into Lua source")
  keep = 0; code = 0; synopsis = 0; table = 0; bold = 0; italic = 0
}

/^```/ {
  if (!keep) next
  if (!code) {
    if (section == "usage" && !synopsis) {
      emit(".SH SYNOPSIS")
    } else {
      emit(".PP")
    }
    emit(".nf")
    emit(".RS 4")
    code = 1
  } else {
    emit(".RE")
    emit(".fi")
    code = 0
    if (section == "usage" && !synopsis) {
      synopsis = 1
      emit(".SH DESCRIPTION")
    }
  }
  next
}

code { emit(guard(escape($0))); next }

/^## / {
  title = substr($0, 4)
  keep = 1; table = 0
  if (title == "Usage") {
    section = "usage"
  } else if (title == "Examples") {
    section = "examples"; emit(".SH EXAMPLES")
  } else if (title == "Exit status") {
    section = "status"; emit(".SH \"EXIT STATUS\"")
  } else if (title == "Output file") {
    section = "output"; emit(".SH \"OUTPUT FILE\"")
  } else if (title ~ /^Checking a decompilation/) {
    section = "tools"; emit(".SH \"CHECKING A DECOMPILATION\"")
  } else {
    keep = 0
  }
  next
}

!keep { next }

/^### / {
  title = substr($0, 5)
  table = 0
  if (title == "Environment") {
    emit(".SH ENVIRONMENT")
  } else {
    emit(".SS \"" heading(title) "\"")
  }
  next
}

/^\|/ {
  # The first row is the header and the second the rule; each other row
  # becomes a tagged paragraph: the first cell, then the others, each on a
  # line of its own under its column's heading (a "Meaning" column needs none).
  table++
  if (table == 1) split($0, headings, "|")
  if (table <= 2) next
  n = split($0, cells, "|")
  emit(".TP")
  emit(inline(trim(cells[2])))
  lines = 0
  for (i = 3; i < n; i++) {
    cell = trim(cells[i])
    if (cell == "" || cell == "none" || cell == "—") continue
    if (lines++ > 0) emit(".br")
    label = trim(headings[i])
    emit(label == "Meaning" ? inline(cell) : inline("*" label ":* " cell))
  }
  next
}

/^- / {
  table = 0
  item = substr($0, 3)
  # "- `-c`, `--stdout`: text" is an option with its description.
  if (match(item, /^`[^`]*`(, `[^`]*`)*: /)) {
    emit(".TP")
    emit(inline(substr(item, 1, RLENGTH - 2)))
    emit(inline(substr(item, RLENGTH + 1)))
  } else {
    emit(".IP \\(bu 2")
    emit(inline(item))
  }
  next
}

/^[ \t]*$/ { table = 0; bold = 0; italic = 0; emit(".PP"); next }

{ emit(inline(trim($0))) }

END {
  emit(".SH \"SEE ALSO\"")
  emit(".BR luac (1)")
}
