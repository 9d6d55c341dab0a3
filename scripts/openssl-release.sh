# Sourced by windows.sh and web.sh, which build libcrypto from OpenSSL's source: its 3.0
# release, the series that Debian's libssl-dev is, where it is looked for, its published
# SHA-256, and where a clone without ../shared/deps fetches it from.
default_source=../shared/deps/openssl-3.0.22.tar.gz
default_sha256=67ebca7e50d17383028045486653492195b83db95f8558709701bb47b5c1ef81
default_url=https://github.com/openssl/openssl/releases/download/openssl-3.0.22/openssl-3.0.22.tar.gz
