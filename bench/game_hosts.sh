# Shared by the benchmarks: a static copy of the game hosts served over TLS by
# nginx, with a CA made here. Source it, then call serve_site WORK PROBE_URL
# [h1|h2] [DELAY_MS]: it serves WORK/site/<host>/... over HTTP/1.1 only, or
# offering HTTP/2 as well with "h2", each reply held back DELAY_MS
# milliseconds when given (a far-away mirror), and sets $port; the caller's
# EXIT trap calls stop_site. Call stop_site before serving again.

nginx_pid=
stop_site() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  nginx_pid=
}

serve_site() {
  local work=$1 probe=$2 protocols=ssl delay=${4:-0} module= location=
  [ "${3:-}" = h2 ] && protocols="ssl http2"
  if [ "$delay" != 0 ]; then
    module="load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;"
    location="location / { echo_sleep $(awk "BEGIN{print $delay / 1000}"); echo_exec @file; }
      location @file { }"
  fi
  hosts=(resources.download.minecraft.net libraries.minecraft.net piston-data.mojang.com
         piston-meta.mojang.com launcher.mojang.com maven.fabricmc.net meta.fabricmc.net
         launchermeta.mojang.com cdn.modrinth.com api.modrinth.com)

  # A CA of our own and a certificate for every host, made once.
  [ -f "$work/server.pem" ] || (
    cd "$work"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=Tarvelo bench CA" -keyout ca.key -out ca.pem 2>/dev/null
    san=$(printf 'DNS:%s,' "${hosts[@]}")
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -subj "/CN=game hosts" -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=%s\n' "${san%,}" >ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile ext.cnf -out server.pem 2>/dev/null
  )

  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx/tmp"
  cat >"$work/nginx/nginx.conf" <<CONF
  $module
  worker_processes 2;
  pid $work/nginx/nginx.pid;
  error_log $work/nginx/error.log;
  daemon off;
  events { worker_connections 1024; }
  http {
    access_log off;
    default_type application/octet-stream;
    sendfile on;
    tcp_nodelay on;
    keepalive_requests 100000;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    server {
      listen 127.0.0.1:$port $protocols;
      ssl_certificate $work/server.pem;
      ssl_certificate_key $work/server.key;
      ssl_session_cache shared:SSL:10m;
      root $work/site/\$host;
      $location
    }
  }
CONF
  nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$work/ca.pem" --connect-to "::127.0.0.1:$port" "$probe" && break
    sleep 0.1
  done
}
