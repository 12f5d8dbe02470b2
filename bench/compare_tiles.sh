#!/usr/bin/env bash
# Checks that two tile outputs hold the same tiles: each output is an
# .mbtiles file or a z/x/y.pbf directory (the two forms can be mixed: rows
# are turned to y from the north). Every tile is compared three ways: as
# stored, inflated (gzip or zlib data decoded first), and as decoded
# features: per layer, the multiset of (id, type, geometry commands, tags
# resolved to key and value), so order does not count: two builds that
# order features differently still agree on features. Prints the counts and
# the first tiles that differ; exits 0 when every tile holds the same
# features.
#
# Usage: bench/compare_tiles.sh OUTPUT_A OUTPUT_B
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OUTPUT_A OUTPUT_B" >&2
  exit 2
fi
exec python3 - "$1" "$2" <<'EOF'
import hashlib, os, sqlite3, sys, zlib

def inflate(data):
    # gzip (wbits 31) and zlib (15) streams start with their own magic bytes.
    if data[:2] == b"\x1f\x8b":
        return zlib.decompress(data, 31)
    if len(data) >= 2 and data[0] & 0x0F == 8 and (data[0] << 8 | data[1]) % 31 == 0:
        try:
            return zlib.decompress(data)
        except zlib.error:
            pass
    return data

def fields(data):
    """(field number, wire type, value) of one protobuf message; lengths as bytes."""
    i, n = 0, len(data)
    def varint():
        nonlocal i
        shift = result = 0
        while True:
            byte = data[i]; i += 1
            result |= (byte & 0x7F) << shift; shift += 7
            if byte < 0x80:
                return result
    while i < n:
        key = varint(); number, wire = key >> 3, key & 7
        if wire == 0:
            yield number, wire, varint()
        elif wire == 2:
            length = varint(); yield number, wire, data[i:i + length]; i += length
        elif wire == 1:
            yield number, wire, data[i:i + 8]; i += 8
        elif wire == 5:
            yield number, wire, data[i:i + 4]; i += 4
        else:
            raise ValueError(f"wire type {wire}")

def varints(data):
    i = 0
    while i < len(data):
        shift = result = 0
        while True:
            byte = data[i]; i += 1
            result |= (byte & 0x7F) << shift; shift += 7
            if byte < 0x80:
                break
        yield result

def features(tile):
    """Per layer name: (version, extent, sorted features), order-free."""
    layers = {}
    for number, _, layer in fields(tile):
        if number != 3:
            continue
        name, version, extent, keys, values, found = b"", 1, 4096, [], [], []
        for f, _, v in fields(layer):
            if f == 1: name = v
            elif f == 15: version = v
            elif f == 5: extent = v
            elif f == 3: keys.append(v)
            elif f == 4: values.append(tuple((g, w, x) for g, w, x in fields(v)))
            elif f == 2: found.append(v)
        decoded = []
        for feature in found:
            fid, kind, tags, geometry = None, 0, (), ()
            for f, _, v in fields(feature):
                if f == 1: fid = v
                elif f == 3: kind = v
                elif f == 2: tags = tuple(varints(v))
                elif f == 4: geometry = tuple(varints(v))
            pairs = sorted((keys[tags[j]], values[tags[j + 1]]) for j in range(0, len(tags) - 1, 2))
            decoded.append((fid is None, fid or 0, kind, geometry, tuple(pairs)))
        layers.setdefault(name, []).append((version, extent, sorted(decoded)))
    return sorted(layers.items())

def tiles(path):
    """{(z, x, y from the north): (digests of stored bytes, inflated, features)}"""
    found = {}
    def add(key, data):
        plain = inflate(data)
        found[key] = tuple(hashlib.sha1(d).digest() for d in (data, plain, repr(features(plain)).encode()))
    if os.path.isdir(path):
        for z in os.listdir(path):
            if not z.isdigit():
                continue
            for x in os.listdir(os.path.join(path, z)):
                for name in os.listdir(os.path.join(path, z, x)):
                    if name.endswith(".pbf"):
                        with open(os.path.join(path, z, x, name), "rb") as f:
                            add((int(z), int(x), int(name[:-4])), f.read())
    else:
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        for z, x, row, data in db.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles"):
            add((z, x, (1 << z) - 1 - row), bytes(data))
        db.close()
    return found

a, b = tiles(sys.argv[1]), tiles(sys.argv[2])
only_a = sorted(set(a) - set(b))
only_b = sorted(set(b) - set(a))
common = sorted(set(a) & set(b))
raw_diff = [k for k in common if a[k][0] != b[k][0]]
inflated_diff = [k for k in common if a[k][1] != b[k][1]]
feature_diff = [k for k in common if a[k][2] != b[k][2]]
name = lambda k: "%d/%d/%d" % k
print(f"{len(a)} tiles in A, {len(b)} in B; {len(common)} in both")
for label, keys in (("only in A", only_a), ("only in B", only_b),
                    ("hold different features", feature_diff),
                    ("differ inflated (order of features or tables)", inflated_diff),
                    ("differ as stored", raw_diff)):
    if keys:
        print(f"{len(keys)} {label}: " + " ".join(name(k) for k in keys[:10]) + (" ..." if len(keys) > 10 else ""))
if only_a or only_b or feature_diff:
    print("DIFFERENT: not the same features")
    sys.exit(1)
print("same features in every tile" + ("; every tile's stored bytes match too" if not raw_diff else ""))
EOF
