#!/usr/bin/env bash
# A disk that stops writing the database file back while its log keeps working: the shop's data
# folder on ext4 over a loop device whose backing file lies on a small tmpfs. After a warm-up
# the free blocks after the database file's end are punched out of the backing file and the
# tmpfs is filled, so the device fails every write-back there (the database file's growth during
# checkpoints) while the log, rewritten in blocks it already has, keeps working. Eight tills sell
# in bursts; then the server is killed, the disk given room again and mounted afresh (its page
# cache gone, as after a power cut), and the shop is read back; then the server starts on that
# disk, takes a sale and is closed, and the file is read back once more.
# A loop device completes a write request as written when its backing file takes only the start
# of it (a full tmpfs, for a request that runs from a page it has on into a hole), and no
# program can hear of the rest's loss. So the file system's blocks are pages and the device
# takes one block per request; the blocks it still acknowledged without keeping are counted at
# the end ("acknowledged by the device but not kept"): a loss beside them is the rig's.
# Needs root (loop device, mounts); not run by ./test.sh nor bench/run.sh.
#   bench/thin_disk.sh [path/to/kelvarind-server] [bursts]
# KV_THIN_DISK_KEEP=DIR keeps the files read back, the server's error lines, the answered sales
# and the kernel's lines of the run in DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
server=${1:-}
if [ -z "$server" ]; then
  for candidate in build-bench/bin/kelvarind-server build/bin/kelvarind-server; do
    [ -x "$candidate" ] && server=$candidate && break
  done
fi
[ -x "${server:-}" ] || { echo "no kelvarind-server built (build-bench or build)" >&2; exit 2; }
server=$(realpath "$server")
bursts=${2:-10}
[ "$(id -u)" = 0 ] || { echo "needs root: loop device and mounts" >&2; exit 2; }

work=$(mktemp -d /tmp/kv-thin-disk.XXXXXX)
tmp=$work/tmpfs mnt=$work/disk out=$work/out
mkdir -p "$tmp" "$mnt" "$out"
dev="" pid=""
cleanup() {
  set +e
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$dev" ] && losetup -d "$dev" 2>/dev/null
  mountpoint -q "$tmp" && umount "$tmp"
  rm -rf "$work"
}
trap cleanup EXIT

kernel_from=$(wc -l < <(dmesg 2>/dev/null) || echo 0)
mount -t tmpfs -o size=144M tmpfs "$tmp"
# Every block of the backing file given its room (mkfs zeroes the journal and the inode tables
# by punching them out), so that only the blocks taken out below lack it.
truncate -s 128M "$tmp/disk.img"
mkfs.ext4 -q -F -b 4096 "$tmp/disk.img"
fallocate --length 128M "$tmp/disk.img"
dev=$(losetup -f --show "$tmp/disk.img")
# One block, one page of the backing file, one request: a request that ran from a page with room
# on into a hole would be completed as written with only its start kept.
echo 4 >"/sys/block/${dev#/dev/}/queue/max_sectors_kb"
mount "$dev" "$mnt"
data=$mnt/data
mkdir -p "$data"

driver=$work/driver.py
cat >"$driver" <<'PY'
import http.client, json, re, sqlite3, struct, sys, threading, time, uuid

def call(conn, method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    res = conn.getresponse()
    return res.status, res.read().decode()

def seed(db):
    c = sqlite3.connect(db)
    goods = []
    for i in range(4):
        pid = str(uuid.uuid4())
        goods.append(pid)
        c.execute("INSERT INTO products (id, name, product_type, base_unit_name, price_sell, stock_base) "
                  "VALUES (?, ?, 'barang', 'pcs', 1500, 1000000)", (pid, "Barang %d" % i))
        c.execute("INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, "
                  "qty_remaining, created_at) VALUES (?, ?, 'purchase', 900, 1000000, 1000000, "
                  "'2024-01-01 08:00:00')", (str(uuid.uuid4()), pid))
    service = str(uuid.uuid4())
    c.execute("INSERT INTO products (id, name, product_type, price_sell) VALUES (?, 'Jasa', 'jasa', 2000)", (service,))
    c.commit()
    c.close()
    print(json.dumps({"goods": goods, "service": service}))

def log_restarts(wal):
    try:
        with open(wal, "rb") as f:
            head = f.read(32)
        return struct.unpack(">I", head[12:16])[0] if len(head) == 32 else 0
    except OSError:
        return 0

def load(port, shop_file, bursts, per_till, acked_file, wal):
    shop = json.load(open(shop_file))
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    status, body = call(conn, "POST", "/auth/login", {"username": "admin", "password": "quxle947"})
    token = json.loads(body)["token"]
    counts, texts, acked, lock = {}, {}, [], threading.Lock()
    def till(t, burst):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        for n in range(per_till):
            g = shop["goods"]
            cart = {"items": [{"product_id": g[(t + n) % 4], "qty": 2}, {"product_id": g[(t + n + 1) % 4], "qty": 1},
                              {"product_id": shop["service"], "qty": 1}],
                    "payment_method": "tunai", "paid_amount": 100000}
            status, body = call(c, "POST", "/sales", cart, token)
            with lock:
                counts[status] = counts.get(status, 0) + 1
                if status == 200:
                    acked.append(json.loads(body)["id"])
                else:
                    texts[body] = texts.get(body, 0) + 1
    first = log_restarts(wal)
    for burst in range(bursts):
        tills = [threading.Thread(target=till, args=(t, burst)) for t in range(8)]
        for t in tills: t.start()
        for t in tills: t.join()
        time.sleep(0.3)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    health_status, health_body = call(conn, "GET", "/health")
    health = "%d %s" % (health_status, json.loads(health_body).get("status"))
    reads = call(conn, "GET", "/sales", None, token)[0]
    with open(acked_file, "a") as f:
        f.write("".join(i + "\n" for i in acked))
    print("  answers: %s" % ", ".join("%d: %d" % kv for kv in sorted(counts.items())))
    for text, n in texts.items():
        print("  refused %d times with: %s" % (n, text.strip()[:160]))
    print("  /health: %s, GET /sales: %d, log started over %d times" % (health, reads, log_restarts(wal) - first))

def sell_once(port, shop_file, acked_file):
    shop = json.load(open(shop_file))
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    health = json.loads(call(conn, "GET", "/health")[1]).get("status")
    token = json.loads(call(conn, "POST", "/auth/login", {"username": "admin", "password": "quxle947"})[1])["token"]
    cart = {"items": [{"product_id": shop["goods"][0], "qty": 1}], "payment_method": "tunai", "paid_amount": 100000}
    status, body = call(conn, "POST", "/sales", cart, token)
    if status == 200:
        with open(acked_file, "a") as f:
            f.write(json.loads(body)["id"] + "\n")
    print("  /health status: %s; a new sale: %d" % (health, status))

def check(db, warm_file, failing_file, what):
    phases = [[l.strip() for l in open(f) if l.strip()] for f in (warm_file, failing_file)]
    c = sqlite3.connect(db)
    try:
        rows = c.execute("PRAGMA integrity_check").fetchall()
        lines = [l for r in rows for l in str(r[0]).splitlines()]
        integrity = "ok" if lines == ["ok"] else "%d faults, first: %s" % (len(lines), "; ".join(lines[:3]))
    except sqlite3.DatabaseError as e:
        integrity = str(e)
    lost = []
    for ids in phases:
        found = 0
        try:
            for i in ids:
                found += c.execute("SELECT COUNT(*) FROM sales WHERE id = ?", (i,)).fetchone()[0]
        except sqlite3.DatabaseError as e:
            print("  reading the sales: %s" % e)
        lost.append(len(ids) - found)
    answered = sum(len(ids) for ids in phases)
    print("  integrity: %s; answered sales %d, lost %d of the warm-up's and %d of those while the disk failed"
          % (integrity, answered, lost[0], lost[1]))
    ratio = sum(lost) / answered if answered else 0
    print("KV-GOAL\tthin_disk\t%s\t%d of %d\t%.3f\t=0\t%s"
          % (what, sum(lost), answered, ratio, "met" if sum(lost) == 0 and integrity == "ok" else "missed"))

def dropped(live_dir, disk_dir, extents_file, block):
    # Blocks the file system holds as written that came back as zeros where the server had
    # written data: the device acknowledged them without keeping them (a loop device completes a
    # request as written when its backing file takes only the start of it, as a full tmpfs does
    # for a request that runs on into a hole). A block whose write failed stays unwritten.
    written = {}
    name = None
    for line in open(extents_file):
        if line.startswith("File size of "):
            name = line.split()[3].rsplit("/", 1)[1]
            written[name] = []
        m = re.match(r"\s*\d+:\s*(\d+)\.\.\s*(\d+):\s*\d+\.\.\s*\d+:\s*\d+:.*", line)
        if m and name and "unwritten" not in line:
            written[name].append((int(m.group(1)), int(m.group(2))))
    counts = []
    for name in ("kelvarind.db", "kelvarind.db-wal"):
        try:
            live = open("%s/%s" % (live_dir, name), "rb").read()
            disk = open("%s/%s" % (disk_dir, name), "rb").read()
        except OSError:
            continue
        n = 0
        for first, last in written.get(name, []):
            for b in range(first, last + 1):
                d, l = disk[b * block:(b + 1) * block], live[b * block:(b + 1) * block]
                if d != l and d.count(0) == len(d) and l.count(0) != len(l):
                    n += 1
        counts.append("%d blocks of %s" % (n, name))
    print("  acknowledged by the device but not kept: " + ", ".join(counts))

cmd = sys.argv[1]
if cmd == "seed": seed(sys.argv[2])
elif cmd == "load": load(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], sys.argv[7])
elif cmd == "sell": sell_once(int(sys.argv[2]), sys.argv[3], sys.argv[4])
elif cmd == "dropped": dropped(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
elif cmd == "check": check(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
PY

start_server() {
  "$server" --data-dir "$data" --bind 127.0.0.1 --port 0 >"$out/listen" 2>>"$out/server.err" &
  pid=$!
  for _ in $(seq 600); do
    grep -q listening "$out/listen" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$out/server.err" >&2; exit 1; }
    sleep 0.1
  done
  port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$out/listen")
}
stop_server() {
  kill "$1" "$pid" && wait "$pid" 2>/dev/null || true
  pid=""
}

echo "thin disk: $server, $bursts bursts of 8 tills"
start_server
stop_server -TERM
python3 "$driver" seed "$data/kelvarind.db" >"$out/shop.json"
start_server
echo "warm-up (the disk has room):"
python3 "$driver" load "$port" "$out/shop.json" 4 40 "$out/acked-warm" "$data/kelvarind.db-wal"

# The free blocks right after the database file's last one, where the file system puts its
# growth, are taken out of the backing file, and the tmpfs is left without room for them; every
# other block keeps its room, so the log and the file system's own blocks keep working. The journal is written home first, so that the free blocks
# are those on the disk, once the warm-up's log is all copied (the log index's length and its
# copied part, the first header's mxFrame and the checkpoint record's nBackfill, are equal).
for _ in $(seq 300); do
  frames=$(od -An -tu4 -j16 -N4 "$data/kelvarind.db-shm" | tr -d ' ')
  copied=$(od -An -tu4 -j96 -N4 "$data/kelvarind.db-shm" | tr -d ' ')
  [ -n "$frames" ] && [ "$frames" = "$copied" ] && break
  sleep 0.1
done
sync
fsfreeze -f "$mnt" && fsfreeze -u "$mnt"
bs=$(dumpe2fs -h "$dev" 2>/dev/null | sed -n 's/^Block size: *//p')
tail_block=$(filefrag -v "$data/kelvarind.db" | sed -n 's/^ *[0-9]*: *[0-9]*\.\. *[0-9]*: *[0-9]*\.\. *\([0-9]*\):.*/\1/p' | sort -n | tail -1)
reach=$((tail_block + 8192))
punched=0
while IFS=- read -r first last; do
  last=${last:-$first}
  [ "$last" -le "$tail_block" ] || [ "$first" -gt "$reach" ] && continue
  [ "$first" -gt "$tail_block" ] || first=$((tail_block + 1))
  [ "$last" -le "$reach" ] || last=$reach
  fallocate --punch-hole --offset $((first * bs)) --length $(((last - first + 1) * bs)) "$tmp/disk.img"
  punched=$((punched + last - first + 1))
done < <(dumpe2fs "$dev" 2>/dev/null | sed -n 's/^ *Free blocks: //p' | tr ',' '\n' | sed 's/ //g' | grep .)
dd if=/dev/zero of="$tmp/fill" bs=1M status=none 2>/dev/null || true
echo "the disk fails every write-back of the $punched blocks after the database file's end:"
python3 "$driver" load "$port" "$out/shop.json" "$bursts" 40 "$out/acked-failing" "$data/kelvarind.db-wal"
echo "  server's error lines:"
grep -v '^$' "$out/server.err" | sed 's/^/    /' | head -5 || true

# A power cut: killed, the disk given room, mounted afresh. What the server wrote, as the page
# cache holds it, is kept first to tell later what the device dropped.
mkdir -p "$work/live"
cp -a "$data"/kelvarind.db* "$work/live/"
stop_server -KILL
umount "$mnt" 2>/dev/null || { echo "  (the disk was still busy: unmounted lazily)"; umount -l "$mnt"; }
losetup -d "$dev"
dev=""
rm -f "$tmp/fill"
dev=$(losetup -f --show "$tmp/disk.img")
mount "$dev" "$mnt"
mkdir -p "$work/copy"
cp -a "$data"/kelvarind.db* "$work/copy/"
for f in "$data"/kelvarind.db*; do filefrag -v "$f"; done >"$out/extents.txt" 2>&1
if [ -n "${KV_THIN_DISK_KEEP:-}" ]; then
  mkdir -p "$KV_THIN_DISK_KEEP/disk" "$KV_THIN_DISK_KEEP/live"
  cp -a "$work/copy/." "$KV_THIN_DISK_KEEP/disk/"
  cp -a "$work/live/." "$KV_THIN_DISK_KEEP/live/"
fi
echo "read back after the power cut:"
python3 "$driver" dropped "$work/live" "$work/copy" "$out/extents.txt" "$bs"
python3 "$driver" check "$work/copy/kelvarind.db" "$out/acked-warm" "$out/acked-failing" \
  "answered sales lost after failed write-backs"
# Which file the kernel's lines name.
for f in "$data"/kelvarind.db*; do echo "  inode $(stat -c %i "$f"): $(basename "$f")"; done
echo "  kernel: $(dmesg 2>/dev/null | tail -n +$((kernel_from + 1)) | grep -c 'I/O error') write errors," \
  "$(dmesg 2>/dev/null | tail -n +$((kernel_from + 1)) | grep -c 'failed to convert') unconverted extents"
if [ -n "${KV_THIN_DISK_KEEP:-}" ]; then
  mkdir -p "$KV_THIN_DISK_KEEP"
  cp -a "$out/." "$KV_THIN_DISK_KEEP/"
  dmesg 2>/dev/null | tail -n +$((kernel_from + 1)) >"$KV_THIN_DISK_KEEP/kernel.txt"
fi

# The program's own next start on the disk: it copies the whole log back before it takes a
# write; closed, the file alone holds the shop.
echo "the next start on the disk:"
start_server
python3 "$driver" sell "$port" "$out/shop.json" "$out/acked-failing"
stop_server -TERM
python3 "$driver" check "$data/kelvarind.db" "$out/acked-warm" "$out/acked-failing" \
  "answered sales lost after the next start"
