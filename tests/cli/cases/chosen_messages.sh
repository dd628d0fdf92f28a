# Only the chosen messages are written, counted and listed, each under the
# name a whole split gives it: by number, by Date (UTC, an end day taken
# whole), by From and Subject in any case; none chosen is exit 1. The mailbox
# is what git format-patch writes for a repository built here.
git init -q repo
for i in 1 2 3 4 5 6; do
  echo "$i" >"repo/f$i"
  git -C repo add "f$i"
  author="Ann Smith"
  [ $((i % 3)) -eq 0 ] && author="Émile Zola"
  GIT_AUTHOR_DATE="2024-01-0${i}T10:00:00Z" GIT_COMMITTER_DATE="2024-01-0${i}T10:00:00Z" \
    git -C repo -c user.name="$author" -c user.email=a@example.org \
    commit -qm "change $i$([ "$i" -eq 4 ] && echo ' Fixes the build')"
done
git -C repo format-patch -q --root --stdout >patches.mbox
transcript patches.mbox whole
transcript --messages=2,5- patches.mbox numbers
ls numbers
for f in numbers/*; do cmp -s "$f" "whole/${f#numbers/}" || check_failed "$f differs"; done
transcript -c --since=2024-01-02 --until=2024-01-04 patches.mbox
transcript -c --from=émile patches.mbox
# Python's mailbox and email read the same senders.
"$SIFTERLY_SPLIT" -q --from=ÉMILE patches.mbox from >from.out
python3 - patches.mbox >python-from <<'PY'
import email.header, mailbox, sys
for k, message in enumerate(mailbox.mbox(sys.argv[1]), 1):
    sender = str(email.header.make_header(email.header.decode_header(message["From"])))
    if "émile" in sender.lower():
        print(f"{k}-email.eml")
PY
cmp -s python-from <(ls from | sort -n) || check_failed "--from chose $(ls from) where Python reads $(cat python-from)"
transcript --subject=FIXES --index=- patches.mbox subject | cut -d, -f1,2,5,6
gzip -c patches.mbox | transcript --until=2024-01-02T10:00 - piped
ls piped
transcript --from=nobody patches.mbox none
# Nothing chosen leaves no directory made for it; one that stood stays.
gzip -c patches.mbox > patches.mbox.gz
mkdir stood
transcript --from=nobody patches.mbox.gz none-gz
transcript --from=nobody patches.mbox stood
ls -d none none-gz stood 2>&1
transcript -c --from=nobody patches.mbox
transcript --messages=3-1 patches.mbox
transcript --since=2024-02-30 patches.mbox
transcript --since=2024-02-01 --until=2024-01-01 patches.mbox
