#!/usr/bin/env bash
# lint_page.sh GROFF PAGE VERSION WORKDIR [PROGRAM ...]
#
# Checks one manual page: groff formats it without a single warning, its
# header carries the project's version, its NAME line lists every program it
# covers (so both names find it) in plain text that whatis keeps whole, it
# has the sections a user looks for, its SEE ALSO names every other tool, and
# every line the given programs print as their usage (run with no arguments)
# appears in the rendered page, so page and programs cannot drift apart.
set -u
groff=$1 page=$2 version=$3 work=$4
shift 4
programs=("$@")
base=$(basename "$page" .1)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# At the usual terminal width and at a narrow one, where a wide table or an
# unbreakable line shows up.
for width in 78n 60n; do
  warnings=$("$groff" -t -man -ww -z -Tutf8 -rLL=$width "$page" 2>&1) || fail "groff exited with status $?"
  [ -z "$warnings" ] || fail "groff warns about $page at line length $width:"$'\n'"$warnings"
done

grep -q "^\.TH .*\"kivex $version\"" "$page" || fail "the .TH line does not name version kivex $version"

name_line=$(sed -n '/^\.SH NAME$/{n;p;q}' "$page")
case $name_line in
  "$base, ${base}ad \\- "*) ;;
  *) fail "the NAME line should start with '$base, ${base}ad \\- ', it is: $name_line" ;;
esac

# whatis shows the NAME line as lexgrog reads it, which drops escapes such
# as \(mu; only the dash may be one.
case ${name_line//\\-/} in
  *\\*) fail "the NAME line holds an escape that whatis drops: $name_line" ;;
esac
if command -v lexgrog >/dev/null; then
  want="\"$base - ${name_line#*\\- }\""
  lexgrog "$page" | grep -qF "$page: $want" || fail "lexgrog reads the NAME line as: $(lexgrog "$page")"
fi

for section in NAME SYNOPSIS DESCRIPTION '"EXIT STATUS"' DIAGNOSTICS EXAMPLES '"SEE ALSO"'; do
  grep -qx "\.SH $section" "$page" || fail "no section $section"
done

see_also=$(sed -n '/^\.SH "SEE ALSO"$/,/^\.SH /p' "$page")
for tool in brasko dormel kivex kivexdraw kivexview kivexpal; do
  [ "$tool" = "$base" ] && continue
  printf '%s\n' "$see_also" | grep -qx "\.BR $tool (1)[,;.]\?" || fail "SEE ALSO does not name $tool(1)"
  printf '%s\n' "$see_also" | grep -qw "${tool}ad" || fail "SEE ALSO does not name ${tool}ad"
done

# Hyphenation off and every run of white space squeezed, so a line of the
# program's output matches however the page breaks it.
squeeze() { tr -s ' \t\r\n' '    ' | sed 's/^ //; s/ $//'; }
rendered=$("$groff" -t -man -rHY=0 -Tutf8 -P-cbou "$page" 2>/dev/null | squeeze)

rm -rf "$work" && mkdir -p "$work"
for program in "${programs[@]}"; do
  # Run in a scratch folder: brasko writes its strip into the current one.
  output=$(cd "$work" && "$program" </dev/null 2>/dev/null)
  [ -n "$output" ] || fail "$(basename "$program") printed nothing"
  while IFS= read -r line; do
    line=$(printf '%s' "$line" | squeeze)
    [ -z "$line" ] && continue
    case " $rendered " in
      *" $line "*) ;;
      *) fail "$(basename "$program") prints '$line', which $page does not show" ;;
    esac
  done <<<"$output"
done

[ $failed -eq 0 ] && echo "ok: $page"
exit $failed
