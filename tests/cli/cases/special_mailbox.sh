# Only a regular file can be split: a FIFO, a device or a /proc file is
# refused at once with the reason, never read as an empty mailbox.
mkfifo box.fifo
transcript box.fifo out
transcript /dev/zero out
transcript /proc/self/status out
ls
