#pragma once
// The tags of one OpenStreetMap object as the script host receives them:
// (key, value) views into memory that the caller keeps alive for the length
// of one entry-point call (the decoded block's string table, say). The host
// copies the views, never the bytes, and sorts its copy by key, so callers
// may pass the tags in any order; when a key is repeated the script sees the
// value given last, as a map filled in order would hold.

#include <string_view>
#include <vector>

struct OsmTag {
  std::string_view key;
  std::string_view value;
};

using OsmTagList = std::vector<OsmTag>;
