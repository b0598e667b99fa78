#!/bin/sh
# Starts vsftpd in the foreground on 127.0.0.1 for the interop check and the
# throughput benchmark, and prints "CONF <file>", "PORT <n>" and "ROOT <folder>"
# once it listens (the caller removes the configuration file and the folder).
# Needs root (vsftpd logs local users in through PAM). The dedicated user qvnftp
# (password "secret", SHA-512 hash: faster logins than the default yescrypt) is made
# when missing; its shell is /bin/sh, listed in /etc/shells, and it is not in
# /etc/ftpusers. The served folder is a new temporary folder owned by that user.
#   tests/support/vsftpd.sh [ROOT]       runs until killed
# With QVN_VSFTPD_TLS_CERT and QVN_VSFTPD_TLS_KEY (PEM files) set, logins and data
# connections must use explicit TLS with that certificate, and data connections must
# resume the control connection's TLS session (require_ssl_reuse). With
# QVN_VSFTPD_MAX_RATE set, each transfer is paced to that many bytes a second.
set -eu
user=qvnftp
password=secret
[ "$(id -u)" = 0 ] || { echo "vsftpd.sh: needs root" >&2; exit 2; }
[ -x /usr/sbin/vsftpd ] || { echo "vsftpd.sh: /usr/sbin/vsftpd missing" >&2; exit 2; }
if ! id "$user" >/dev/null 2>&1; then
    useradd --home-dir /var/lib/$user --shell /bin/sh "$user"
fi
mkdir -p /var/lib/$user
chown "$user" /var/lib/$user
usermod --home /var/lib/$user "$user" 2>/dev/null || true
echo "$user:$password" | chpasswd -c SHA512
root=${1:-$(mktemp -d /tmp/qvn-vsftpd.XXXXXX)}
mkdir -p "$root"
chmod 755 "$root"
chown "$user" "$root"
mkdir -p /var/run/vsftpd/empty
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Passive ports below the system's ephemeral range: a port the clients' own connections
# (thousands in a benchmark, many in TIME_WAIT) hold cannot be bound, and vsftpd gives up
# the session ("500 OOPS: vsf_sysutil_bind") after a few random tries.
low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
pasv=$(/usr/bin/python3 -c "import random; print(random.randrange(max(1024, $low - 12000), $low - 200, 200))")
conf=$(mktemp /tmp/qvn-vsftpd-conf.XXXXXX)
cat > "$conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$root
chroot_local_user=NO
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$pasv
pasv_max_port=$((pasv + 199))
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
userlist_enable=NO
xferlog_enable=NO
use_localtime=YES
CONF
if [ -n "${QVN_VSFTPD_TLS_CERT:-}" ]; then
    cat >> "$conf" <<CONF
ssl_enable=YES
rsa_cert_file=$QVN_VSFTPD_TLS_CERT
rsa_private_key_file=$QVN_VSFTPD_TLS_KEY
ssl_ciphers=HIGH
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
CONF
else
    echo "ssl_enable=NO" >> "$conf"
fi
if [ -n "${QVN_VSFTPD_MAX_RATE:-}" ]; then
    echo "local_max_rate=$QVN_VSFTPD_MAX_RATE" >> "$conf"
fi
echo "CONF $conf"
echo "PORT $port"
echo "ROOT $root"
exec /usr/sbin/vsftpd "$conf"
