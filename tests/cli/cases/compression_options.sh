# The signature decides how a mailbox is read: data that does not decode
# behind it is an error naming --compression=none, which splits it as it is;
# formats not decompressed here are refused before anything is written; a
# decoder that would need more memory than --memory allows says how much.
{ printf '\x28\xb5\x2f\xfd'; cat "$SAMPLE"; } >looks-like.zst
transcript -c looks-like.zst
transcript -c --compression=none looks-like.zst
transcript --compression=none looks-like.zst out
{ printf '\x04\x22\x4d\x18'; cat "$SAMPLE"; } >box.lz4
transcript box.lz4 lz4-out
ls
zstd -q --long=24 -c <"$SAMPLE" >long.zst
transcript -c --memory=8M long.zst
transcript -c --memory=16MiB long.zst
transcript -c --compression=rar long.zst
transcript -c --memory=lots long.zst
