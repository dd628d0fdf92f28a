# On a terminal the progress line shows on stderr and is cleared at the end,
# also before an error line; --quiet and a non-terminal stderr show none.
# Only the first line is compared: later redraws depend on the clock.
command -v script >/dev/null || { echo "script(1) is not installed" >&2; exit 77; }
cp "$SAMPLE" sample.mbox
printf 'no marker\n' >plain.txt

on_terminal() { script -qec "$1" /dev/null; }
erase=$'\r\e[K'
describe() {
  local text
  text=$(cat "$1"; printf .)
  text=${text%.}
  if [[ $text != "$erase"* ]]; then
    echo "no progress line; terminal shows: $(cat -v "$1")"
    return
  fi
  local first=${text#"$erase"}
  echo "first line: ${first%%"$erase"*}"
  echo "after the last erase: $(printf %s "${text##*"$erase"}" | cat -v)"
}

on_terminal "'$SIFTERLY_SPLIT' sample.mbox out >summary.txt" >tty.txt
describe tty.txt
cat summary.txt

on_terminal "'$SIFTERLY_SPLIT' plain.txt out2" >tty.txt
describe tty.txt

on_terminal "'$SIFTERLY_SPLIT' --quiet sample.mbox out3 >summary.txt" >tty.txt
describe tty.txt
cat summary.txt

"$SIFTERLY_SPLIT" sample.mbox out4 2>not-a-terminal.txt
describe not-a-terminal.txt
