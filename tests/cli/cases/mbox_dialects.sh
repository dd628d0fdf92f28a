# Mailboxes as other programs write them: a pipermail archive (obscured
# senders, compressed as list archives publish it), a byte order mark and a
# preamble before the first From_ line, loose From lines without a date, and
# what "nothing found" says when lines begin with "From ".
printf 'From barry at python.org  Fri Jan  3 12:00:00 2003\nSubject: one\n\nx\n\nFrom "john doe"@example.com  Fri Jan  3 13:00:00 2003\nSubject: two\n\ny\n' | gzip -n >2003-January.txt.gz
transcript 2003-January.txt.gz archive
cat archive/2-email.eml
printf '\357\273\277From a@example.org Mon Jan  1 00:00:00 2024\nSubject: bom\n\nx\n' >bom.mbox
transcript -c bom.mbox
printf 'Exported by a program.\n\nFrom a@example.org Mon Jan  1 00:00:00 2024\nSubject: after a preamble\n\nx\n' >preamble.mbox
transcript -c preamble.mbox
printf 'From - Sat 23 Jan 2016 22:06:43 +0200\nSubject: template\n\nx\nFrom here on\n\nFrom - \nSubject: two\n\ny\n' >templates
transcript templates loose
cat loose/1-email.eml
printf 'Notes\nFrom nobody\n\nFrom nobody\nSubject: loose\n\nx\n' >notes.txt
transcript -c notes.txt
transcript -c --format=mbox notes.txt
