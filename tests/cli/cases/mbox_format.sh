# An ordinary mbox is told by its first line and split at its From_ lines;
# --format overrides the guess, and long options may be abbreviated.
printf 'From a@example.org Mon Jan  1 00:00:00 2024\nSubject: Moving From Windows to Linux\n\n>From here on\n\nFrom b@example.org Tue Jan  2 00:00:00 2024\nSubject: two\n\nbye\n' >box.mbox
transcript box.mbox out
cat out/1-email.eml
transcript --cou box.mbox
transcript --co box.mbox
transcript -c --format=marker box.mbox
transcript --form mboxrd box.mbox rd
cat rd/1-email.eml
transcript -c - <box.mbox
transcript --format=maildir box.mbox
transcript box.mbox --format
printf 'Subject: no envelope\n\nbody\n' >headers.txt
transcript --format=mbox headers.txt none
ls
# Blank lines first still make an mbox; the bytes before the first From_ line
# are named in a note, and a "From " paragraph without a date splits nothing.
printf ' \n\t\n\nFrom a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nFrom here on\n\nFrom b@example.org Tue Jan  2 00:00:00 2024\nSubject: two\n\nbye\n' >blank-first.mbox
transcript blank-first.mbox out
cat out/2-email.eml
transcript -c blank-first.mbox
# A split of fewer messages into the same directory names what it left.
printf 'From a@example.org Mon Jan  1 00:00:00 2024\nSubject: only\n\nx\n' >one.mbox
transcript one.mbox out
