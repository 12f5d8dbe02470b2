#!/usr/bin/env python3
"""Serves the sample's tiles to a web map: http://localhost:8080/ shows
view.html with style.json over the tiles in build/sample/tiles/ (made by
scripts/run-sample.sh). Standard library only.

Usage: python3 sample/serve.py [TILE_DIRECTORY] [PORT]

The tiles are stored gzipped; a browser inflates them only when the answer
says Content-Encoding: gzip, which a plain file server does not say.
"""
import functools
import http.server
import os
import sys

SAMPLE = os.path.dirname(os.path.abspath(__file__))
TILES = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SAMPLE, "..", "build", "sample", "tiles"))
PORT = int(sys.argv[2]) if len(sys.argv) > 2 else 8080


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".pbf": "application/x-protobuf"}

    def translate_path(self, path):
        path = path.split("?", 1)[0].split("#", 1)[0]
        if path.startswith("/tiles/"):
            return os.path.join(TILES, os.path.normpath(path[len("/tiles/"):]).lstrip("/."))
        if path == "/":
            path = "/view.html"
        return os.path.join(SAMPLE, os.path.normpath(path).lstrip("/."))

    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        if self.path.endswith(".pbf"):
            try:
                with open(self.translate_path(self.path), "rb") as tile:
                    if tile.read(2) == b"\x1f\x8b":
                        self.send_header("Content-Encoding", "gzip")
            except OSError:
                pass
        super().end_headers()


if __name__ == "__main__":
    if not os.path.isdir(TILES):
        sys.exit(f"No tile directory {TILES}: run scripts/run-sample.sh first")
    print(f"Serving {TILES} on http://localhost:{PORT}/ (Ctrl-C stops)")
    # Loopback only: the page is for looking at one's own tiles, not for the network.
    http.server.ThreadingHTTPServer(("127.0.0.1", PORT), functools.partial(Handler)).serve_forever()
