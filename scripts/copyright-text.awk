# Writes the Files paragraphs of a machine-readable copyright file, after
# the first (the program's own), as plain text for readers without Debian:
# each under its Comment as a heading, its Copyright lines, then the text of
# each licence its License field names, from the stand-alone License
# paragraphs. The file is read twice, the texts gathered on the first pass:
#   awk -f scripts/copyright-text.awk packaging/copyright packaging/copyright
function paragraph_end() {
    if (pass == 1 && first == "License") text[license] = body
    if (pass == 2 && first == "Files" && ++files > 1) {
        printf "\n%s\n", comment
        gsub(/./, "-", comment)
        printf "%s\n", comment
        n = split(copyright, holders, "\n")
        for (i = 1; i <= n; i++) printf "Copyright %s\n", holders[i]
        n = split(license, names, / (and|or) /)
        printf "License: %s\n", license
        for (i = 1; i <= n; i++) {
            if (!(names[i] in text)) { printf "no text for the licence %s\n", names[i] >"/dev/stderr"; failed = 1; exit 1 }
            printf "\n%s%s", (n > 1 ? names[i] ":\n\n" : ""), text[names[i]]
        }
    }
    first = field = license = body = comment = copyright = ""
}
# The last paragraph of the first pass ends with the file, not a blank line.
FNR == 1 { if (pass) paragraph_end(); pass++ }
/^$/ { paragraph_end(); next }
/^[^ ]/ {
    field = $1
    sub(/:$/, "", field)
    if (first == "") first = field
    value = $0
    sub(/^[^:]*: */, "", value)
    if (field == "License") license = value
    if (field == "Comment") comment = value
    if (field == "Copyright") copyright = value
    next
}
{
    # A continuation line: one space in front, and "." for an empty line.
    line = substr($0, 2)
    if (line == ".") line = ""
    if (field == "License") body = body line "\n"
    if (field == "Comment") comment = comment " " line
    if (field == "Copyright") { sub(/^ +/, "", line); copyright = copyright "\n" line }
}
END { if (!failed) paragraph_end() }
