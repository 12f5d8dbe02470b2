-- A basemap shaped like the ones users write: area layers that carry only
-- a class (so neighbouring areas of one class share an attribute set and
-- are combined at low zooms), roads and waterways as lines with a class,
-- and buildings at the highest zooms. No size-dependent minimum zooms and
-- no area filter: every area is drawn at every zoom of its layer.

node_keys = {}

function node_function(node)
end

local waterClass = { water = "lake", reservoir = "reservoir", basin = "basin", riverbank = "river" }
local landcoverClass = { wood = "wood", forest = "wood", grass = "grass", grassland = "grass", meadow = "grass",
                         scrub = "scrub", heath = "scrub", wetland = "wetland", sand = "sand", beach = "sand",
                         bare_rock = "rock", scree = "rock", glacier = "ice" }
local landuseClass = { residential = "residential", commercial = "commercial", industrial = "industrial",
                       retail = "retail", farmland = "farmland", farmyard = "farmyard", cemetery = "cemetery",
                       allotments = "allotments", railway = "railway", quarry = "quarry", military = "military",
                       orchard = "farmland", vineyard = "farmland" }
local parkClass = { park = "park", garden = "garden", nature_reserve = "nature_reserve", playground = "playground",
                    pitch = "pitch" }
local roadClass = {
  motorway = "motorway", motorway_link = "motorway", trunk = "trunk", trunk_link = "trunk",
  primary = "primary", primary_link = "primary", secondary = "secondary", secondary_link = "secondary",
  tertiary = "tertiary", tertiary_link = "tertiary", unclassified = "minor", residential = "minor",
  living_street = "minor", road = "minor", service = "service", track = "track", footway = "path",
  path = "path", cycleway = "path", bridleway = "path", steps = "path",
}
local roadZoom = { motorway = 4, trunk = 5, primary = 7, secondary = 9, tertiary = 10, minor = 12, service = 13,
                   track = 13, path = 13 }
local waterwayZoom = { river = 8, canal = 9, stream = 12, ditch = 13, drain = 13 }

-- The first of the tags that gives a class in the table.
local function classFrom(object, table, ...)
  for _, key in ipairs({ ... }) do
    local class = table[object:Find(key)]
    if class then return class end
  end
  return nil
end

local function writeArea(way, layer, class)
  way:Layer(layer, true)
  way:Attribute("class", class)
end

function way_function(way)
  local highway = way:Find("highway")
  local road = roadClass[highway]
  if road then
    way:Layer("transportation", false)
    way:Attribute("class", road)
    way:MinZoom(roadZoom[road])
    return
  end
  local waterway = way:Find("waterway")
  if waterwayZoom[waterway] then
    way:Layer("waterway", false)
    way:Attribute("class", waterway)
    way:MinZoom(waterwayZoom[waterway])
    return
  end
  if not way:IsClosed() then return end

  local building = way:Find("building")
  if building ~= "" and building ~= "no" then
    way:Layer("building", true)
    return
  end
  local class = classFrom(way, waterClass, "natural", "landuse", "waterway")
  if class then return writeArea(way, "water", class) end
  class = classFrom(way, parkClass, "leisure")
  if class then return writeArea(way, "park", class) end
  class = classFrom(way, landcoverClass, "natural", "landuse")
  if class then return writeArea(way, "landcover", class) end
  class = classFrom(way, landuseClass, "landuse")
  if class then return writeArea(way, "landuse", class) end
end
