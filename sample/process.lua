-- A small tag-processing script for the sample: streets, paths, parks,
-- buildings and a few points of interest.

node_keys = { "amenity", "place" }

function node_function(node)
  local amenity = node:Find("amenity")
  local place = node:Find("place")
  if amenity ~= "" or place ~= "" then
    node:Layer("poi", false)
    node:Attribute("class", amenity ~= "" and amenity or place)
    local name = node:Find("name")
    if name ~= "" then node:Attribute("name", name) end
  end
end

local road_ranks = { motorway = 1, trunk = 2, primary = 3, secondary = 4, tertiary = 5 }

function way_function(way)
  local highway = way:Find("highway")
  if highway ~= "" then
    way:Layer("transportation", false)
    way:Attribute("class", highway)
    way:ZOrder(road_ranks[highway] and (10 - road_ranks[highway]) or 0)
    if not road_ranks[highway] then way:MinZoom(13) end
    local name = way:Find("name")
    if name ~= "" then
      way:Layer("transportation_name", false)
      way:Attribute("name", name)
    end
    return
  end
  if way:Find("leisure") == "park" then
    way:Layer("landuse", true)
    way:Attribute("class", "park")
    way:AttributeNumeric("area", way:Area())
    return
  end
  if way:Holds("building") then
    way:Layer("building", true)
    way:AttributeBoolean("building", true)
  end
end
