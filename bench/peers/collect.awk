# The table logcollector builds, as a gawk script would build it; for
# comparison in benchmarks only. Reads the sorted log paths on stdin and
# the pattern's beginning and ending lengths from -v begin=N -v end=N.
# Handles well-formed logs (no quoting of odd fields).
BEGIN { RS = "\r?\n"; first = 1 }
{
  path = $0
  n = split(path, parts, "/"); name = parts[n]
  csn = substr(name, begin + 1, length(name) - begin - end)
  date = ""; max = -1; delete values
  while ((getline line < path) > 0) {
    if (substr(line, 1, 11) == "Test Date: ") { date = substr(line, 12); continue }
    if (substr(line, 1, 20) != "Test Result Channel ") continue
    rest = substr(line, 21); sp = index(rest, " ")
    if (sp == 0) continue
    ch = substr(rest, 1, sp - 1) + 0; field = substr(rest, sp + 1)
    if (ch > max) max = ch
    if (substr(field, 1, 19) == "Volts DC measured: ") values[ch] = substr(field, 20)
    else if (first && substr(field, 1, 6) == "Name: ") names[ch] = substr(field, 7)
  }
  close(path)
  if (first) {
    header = "\"Date\",\"CSN#\""
    for (i = 0; i <= max; i++) header = header ",\"" names[i] "\""
    printf "%s\r\n", header
    first = 0
  }
  row = date ",\"" csn "\""
  for (i = 0; i <= max; i++) row = row "," values[i]
  printf "%s\r\n", row
}
