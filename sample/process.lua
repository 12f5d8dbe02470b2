-- The example profile: a general-purpose basemap.
--
-- Layers (see config.json for their zoom ranges):
--   water          lakes, ponds, reservoirs and river areas (class)
--   waterway       rivers, streams, canals and ditches as lines (class, name)
--   landcover      woods, grass, scrub, wetland, sand (class, name)
--   landuse        residential, farmland, industrial, ... (class)
--   park           parks, gardens and nature reserves (class, name)
--   boundary       administrative boundaries (admin_level)
--   transportation roads, paths and railways (class, subclass, name, ref)
--   building       building outlines (class, housenumber)
--   poi            shops, amenities, tourism, historic sites (class, subclass, name)
--   place          cities, towns, villages, hamlets (class, name, population)
--
-- way_function is called for ways and for multipolygon relations alike;
-- node_function for nodes that carry one of the keys in node_keys.

node_keys = { "amenity", "shop", "tourism", "historic", "place" }

-- Helpers ---------------------------------------------------------------

local function setName(object, minzoom)
  local name = object:Find("name")
  if name == "" then return false end
  if minzoom then
    object:Attribute("name", name, minzoom)
  else
    object:Attribute("name", name)
  end
  return true
end

-- The zoom from which an area is worth drawing: roughly where it covers a
-- few pixels of a 256-pixel tile. Areas are in square metres.
local function zoomForArea(area)
  if area > 50000000 then return 6 end
  if area > 5000000 then return 8 end
  if area > 500000 then return 10 end
  if area > 50000 then return 11 end
  if area > 5000 then return 12 end
  return 13
end

local function isArea(object)
  return object:IsClosed() and object:Find("area") ~= "no"
end

-- Places ----------------------------------------------------------------

local placeZoom = { city = 4, town = 7, village = 10, suburb = 11, hamlet = 12, neighbourhood = 13,
                    isolated_dwelling = 14, locality = 14 }

local function writePlace(node, place)
  node:Layer("place", false)
  node:Attribute("class", place)
  setName(node)
  node:MinZoom(placeZoom[place])
  local population = tonumber(node:Find("population"))
  if population then node:AttributeNumeric("population", population) end
end

-- Points of interest ----------------------------------------------------

-- Key of the tag that makes an object a point of interest, in order of
-- preference.
local poiKeys = { "shop", "amenity", "tourism", "historic" }
local minorAmenities = { bench = true, waste_basket = true, post_box = true, bicycle_parking = true,
                         parking_entrance = true, vending_machine = true }

local function poiClass(object)
  for _, key in ipairs(poiKeys) do
    local value = object:Find(key)
    if value ~= "" then return key, value end
  end
  return nil
end

local function writePoi(object, key, value, asCentroid)
  if asCentroid then
    object:LayerAsCentroid("poi")
  else
    object:Layer("poi", false)
  end
  object:Attribute("class", key)
  object:Attribute("subclass", value)
  local named = setName(object)
  if not named or minorAmenities[value] then object:MinZoom(14) end
end

function node_function(node)
  local place = node:Find("place")
  if placeZoom[place] then
    writePlace(node, place)
    return
  end
  local key, value = poiClass(node)
  if key then writePoi(node, key, value, false) end
end

-- Transportation --------------------------------------------------------

local roadClass = {
  motorway = "motorway", motorway_link = "motorway", trunk = "trunk", trunk_link = "trunk",
  primary = "primary", primary_link = "primary", secondary = "secondary", secondary_link = "secondary",
  tertiary = "tertiary", tertiary_link = "tertiary", unclassified = "minor", residential = "minor",
  living_street = "minor", road = "minor", service = "service", track = "track", footway = "path",
  path = "path", cycleway = "path", bridleway = "path", steps = "path", pedestrian = "path",
}
local roadZoom = { motorway = 5, trunk = 6, primary = 8, secondary = 9, tertiary = 11, minor = 12, service = 13,
                   track = 13, path = 13, rail = 10, light_rail = 12, tram = 13 }
-- Larger roads are drawn above smaller ones.
local roadRank = { motorway = 9, trunk = 8, primary = 7, secondary = 6, tertiary = 5, minor = 4, service = 3,
                   track = 2, path = 1, rail = 10, light_rail = 10, tram = 10 }

local function writeRoad(way, class, subclass)
  way:Layer("transportation", false)
  way:Attribute("class", class)
  if subclass ~= class then way:Attribute("subclass", subclass) end
  setName(way, 12)
  local ref = way:Find("ref")
  if ref ~= "" then way:Attribute("ref", ref, 10) end
  way:ZOrder(roadRank[class])
  way:MinZoom(roadZoom[class])
end

-- Areas -----------------------------------------------------------------

local waterClass = { water = "lake", reservoir = "reservoir", basin = "basin", riverbank = "river" }
local landcoverClass = { wood = "wood", forest = "wood", grass = "grass", grassland = "grass", meadow = "grass",
                         scrub = "scrub", heath = "scrub", wetland = "wetland", sand = "sand", beach = "sand" }
local landuseClass = { residential = "residential", commercial = "commercial", industrial = "industrial",
                       retail = "retail", farmland = "farmland", farmyard = "farmyard", cemetery = "cemetery",
                       allotments = "allotments", railway = "railway", quarry = "quarry", military = "military" }
local parkClass = { park = "park", garden = "garden", nature_reserve = "nature_reserve", playground = "playground" }
local waterwayZoom = { river = 9, canal = 10, stream = 12, ditch = 13, drain = 13 }

-- The first of the tags that gives a class in the table.
local function classFrom(object, table, ...)
  for _, key in ipairs({ ... }) do
    local class = table[object:Find(key)]
    if class then return class end
  end
  return nil
end

local function writeArea(way, layer, class, named)
  way:Layer(layer, true)
  way:Attribute("class", class)
  if named then setName(way) end
  way:MinZoom(zoomForArea(way:Area()))
end

local function writeBoundary(way)
  local level = tonumber(way:Find("admin_level"))
  if not level then return end
  way:Layer("boundary", false)
  way:AttributeNumeric("admin_level", level)
  if level <= 2 then way:MinZoom(2) elseif level <= 4 then way:MinZoom(5) elseif level <= 6 then way:MinZoom(8)
  else way:MinZoom(10) end
end

local function writeBuilding(way)
  way:Layer("building", true)
  local building = way:Find("building")
  if building ~= "yes" then way:Attribute("class", building) end
  local housenumber = way:Find("addr:housenumber")
  if housenumber ~= "" then way:Attribute("housenumber", housenumber, 14) end
  -- A named church, school or mill is also a point of interest.
  local key, value = poiClass(way)
  if key then
    writePoi(way, key, value, true)
  elseif way:Find("name") ~= "" then
    writePoi(way, "building", building, true)
  end
end

function way_function(way)
  local highway = way:Find("highway")
  local railway = way:Find("railway")
  local waterway = way:Find("waterway")
  local building = way:Find("building")

  -- A pedestrian square is an area, not a line.
  if roadClass[highway] and not (highway == "pedestrian" and isArea(way)) then
    writeRoad(way, roadClass[highway], highway)
    return
  end
  if roadZoom[railway] then
    writeRoad(way, railway, railway)
    return
  end
  if waterwayZoom[waterway] then
    way:Layer("waterway", false)
    way:Attribute("class", waterway)
    setName(way, 12)
    way:MinZoom(waterwayZoom[waterway])
    return
  end
  if way:Find("boundary") == "administrative" then
    writeBoundary(way)
    return
  end
  if not isArea(way) then return end

  if building ~= "" and building ~= "no" then
    writeBuilding(way)
    return
  end
  local class = classFrom(way, waterClass, "natural", "landuse", "waterway")
  if class then
    writeArea(way, "water", class, true)
    return
  end
  class = classFrom(way, parkClass, "leisure")
  if class then
    writeArea(way, "park", class, true)
    return
  end
  class = classFrom(way, landcoverClass, "natural", "landuse")
  if class then
    writeArea(way, "landcover", class, true)
    return
  end
  class = classFrom(way, landuseClass, "landuse")
  if class then writeArea(way, "landuse", class, false) end
end
