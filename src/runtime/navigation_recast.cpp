// The navigation mesh on Recast (voxelisation, regions, polygons) and Detour (tiled mesh, queries).
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/navigation.h"
#include "platform/physics.h"

namespace vekt {

namespace {

// Detour fixes its polygons at six vertices at most (DT_VERTS_PER_POLYGON), so this cannot be
// raised alone.
constexpr int kMaxVertsPerPoly = 6;
// Set on walkable polygons in BuildTile and required by the query filter in Build. A polygon
// without it is ignored by searches.
constexpr unsigned short kWalkFlag = 1;
// Size of the polygon buffer in FindPath. A longer route is cut to its first part and then handled
// as a partial path.
constexpr int kMaxPathPolys = 512;
constexpr int kMaxCorners = 256;

// Input geometry: vertices (x, y, z) and triangles.
struct Geometry {
  std::vector<float> verts;
  std::vector<int> tris;
  // Runs parallel to the triangles, one entry for every three indices in tris.
  std::vector<char> fine;  // per triangle: needs the fine cells (anything but terrain)
  // The bounds start inside out, so the first vertex sets both ends.
  float bmin[3] = {1e30f, 1e30f, 1e30f};
  float bmax[3] = {-1e30f, -1e30f, -1e30f};

  // Returns the index of the new vertex and widens the bounds, which later set the tile grid.
  // Vertices must therefore be added through here.
  int Vertex(const Vector3& p) {
    verts.insert(verts.end(), {p.x, p.y, p.z});
    bmin[0] = std::min(bmin[0], p.x), bmin[1] = std::min(bmin[1], p.y), bmin[2] = std::min(bmin[2], p.z);
    bmax[0] = std::max(bmax[0], p.x), bmax[1] = std::max(bmax[1], p.y), bmax[2] = std::max(bmax[2], p.z);
    return static_cast<int>(verts.size() / 3 - 1);
  }
  Vector3 At(int i) const {
    const float* v = &verts[static_cast<size_t>(i) * 3];
    return {v[0], v[1], v[2]};
  }
  // A triangle whose face points to `outward` (Recast reads walkability from the winding).
  void Triangle(int a, int b, int c, const Vector3& outward, bool needsFine) {
    Vector3 n = math::Cross(At(b) - At(a), At(c) - At(a));
    // Swapping two corners reverses the winding, so callers may pass the corners in either
    // direction.
    if (math::Dot(n, outward) < 0) std::swap(b, c);
    tris.insert(tris.end(), {a, b, c});
    fine.push_back(needsFine ? 1 : 0);
  }
};

// Adds one vertex per height sample and two triangles per grid cell, so a resolution of 3 gives 9
// vertices and 8 triangles. Only the position of the transform is applied. Below two samples a
// side there is no cell, and the divisor res - 1 would be zero.
void AddTerrain(const TerrainCollider& t, Geometry& g) {
  const int res = t.resolution();
  if (res < 2 || t.heights().size() < static_cast<size_t>(res) * res) return;
  const Vector3 origin = t.transform().position();
  // Other colliders may have added vertices already, so this terrain's indices start after them.
  const int base = static_cast<int>(g.verts.size() / 3);
  for (int z = 0; z < res; ++z)
    for (int x = 0; x < res; ++x) {
      float h = t.heights()[static_cast<size_t>(z) * res + x];
      // A NaN or infinite height would spoil the bounds and everything computed from them.
      if (!std::isfinite(h)) h = 0;
      g.Vertex(origin +
               Vector3(t.size().x * x / float(res - 1), h * t.size().y, t.size().z * z / float(res - 1)));
    }
  const Vector3 up(0, 1, 0);
  for (int z = 0; z + 1 < res; ++z)
    for (int x = 0; x + 1 < res; ++x) {
      int i = base + z * res + x;
      g.Triangle(i, i + res, i + 1, up, false);
      g.Triangle(i + 1, i + res, i + res + 1, up, false);
    }
}

void AddBox(const BoxCollider& b, Geometry& g) {
  const Transform& tr = b.transform();
  const Vector3 h = b.size() * 0.5f;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of the index choose the positive side in x, y and z. Corner 5, binary 101,
    // is at +x, -y, +z.
    Vector3 local(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z);
    v[i] = g.Vertex(tr.TransformPoint(b.center() + local));
  }
  // Faces by the axis and side they face, as corner index quads.
  struct Face {
    int a, b, c, d;
    Vector3 normal;
  };
  // The four corners must follow the edge of the face, because each quad is split along a to c.
  // Their direction does not matter, as Triangle turns the winding towards the normal.
  const Face faces[] = {{0, 2, 6, 4, {-1, 0, 0}}, {1, 5, 7, 3, {1, 0, 0}},  {0, 4, 5, 1, {0, -1, 0}},
                        {2, 3, 7, 6, {0, 1, 0}},  {0, 1, 3, 2, {0, 0, -1}}, {4, 6, 7, 5, {0, 0, 1}}};
  for (const Face& f : faces) {
    Vector3 out = tr.TransformDirection(f.normal);
    g.Triangle(v[f.a], v[f.b], v[f.c], out, true);
    g.Triangle(v[f.a], v[f.c], v[f.d], out, true);
  }
}

// Keeps only colliders that should stay in place: active, solid, on a layer in the mask, and with
// no rigidbody or character controller that could move them.
bool Static(const Collider& c, uint32_t mask) {
  if (!c.isActiveAndEnabled() || c.isTrigger()) return false;
  if (!((mask >> c.gameObject().layer()) & 1u)) return false;
  if (c.attachedRigidbody()) return false;
  return c.GetComponentInParent<CharacterController>() == nullptr;
}

// Recast allocates these with its own functions, so each must be released by the matching free
// function and not by delete.
struct RecastDeleter {
  void operator()(rcHeightfield* p) const { rcFreeHeightField(p); }
  void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); }
  void operator()(rcContourSet* p) const { rcFreeContourSet(p); }
  void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); }
  void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); }
};
template <class T>
using RecastPtr = std::unique_ptr<T, RecastDeleter>;

// Gives the power of two at or above v: 5 becomes 8, and 0 becomes 1.
unsigned NextPow2(unsigned v) {
  unsigned p = 1;
  while (p < v) p <<= 1;
  return p;
}
unsigned Log2(unsigned v) {
  unsigned r = 0;
  while (v >>= 1) ++r;
  return r;
}

}  // namespace

struct NavMesh::Impl {
  struct MeshDeleter {
    void operator()(dtNavMesh* m) const { dtFreeNavMesh(m); }
  };
  struct QueryDeleter {
    void operator()(dtNavMeshQuery* q) const { dtFreeNavMeshQuery(q); }
  };
  // Declared before the query, which keeps a pointer to the mesh. Members are destroyed in reverse
  // order, so the query goes first.
  std::unique_ptr<dtNavMesh, MeshDeleter> mesh;
  std::unique_ptr<dtNavMeshQuery, QueryDeleter> query;
  dtQueryFilter filter;
  NavMeshSettings settings;

  // One tile's polygons from the triangles that overlap it; null data when it has none.
  bool BuildTile(rcContext& ctx, const Geometry& g, const std::vector<unsigned char>& areas,
                 const std::vector<int>& tileTris, float cellSize, int tx, int tz, const float* bmin,
                 const float* bmax, unsigned char** data, int* size, int* polys);
};

NavMesh::NavMesh() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, as unique_ptr needs for deleting it.
NavMesh::~NavMesh() = default;

// One mesh per world, created as a world service on first use.
NavMesh& NavMesh::Of(World& world) {
  if (NavMesh* m = world.GetService<NavMesh>()) return *m;
  return world.EmplaceService<NavMesh>();
}

bool NavMesh::ready() const {
  return impl_->mesh && impl_->query;
}

// The query is released before the mesh it points to.
void NavMesh::Clear() {
  impl_->query.reset();
  impl_->mesh.reset();
  stats_ = {};
  builtForLoad_ = -1;
}

// Runs the Recast steps in their fixed order: voxels, filters, regions, contours, polygons, detail
// heights, then Detour data. False means a step failed. True with data still null means the tile
// has nothing to walk on, which the caller does not report as an error.
bool NavMesh::Impl::BuildTile(rcContext& ctx, const Geometry& g, const std::vector<unsigned char>& areas,
                              const std::vector<int>& tileTris, float cellSize, int tx, int tz,
                              const float* tbmin, const float* tbmax, unsigned char** data, int* size,
                              int* polys) {
  const NavMeshSettings& s = settings;
  rcConfig cfg{};
  cfg.cs = cellSize;
  cfg.ch = s.cellHeight;
  cfg.walkableSlopeAngle = s.agentMaxSlope;
  // Height and radius round up and climb rounds down, so the agent in cells is never smaller or
  // more able than the real one. A height of 2 with cells of 0.3 needs 7 cells, and a climb of 0.4
  // allows 1.
  cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(s.agentMaxClimb / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = kMaxVertsPerPoly;
  cfg.tileSize = static_cast<int>(std::ceil(s.tileSize / cfg.cs));
  // Extra cells around the tile let erosion and region building see the neighbouring geometry, so
  // edges match between tiles. Build uses the same formula to choose each tile's triangles; the
  // two must change together.
  cfg.borderSize = cfg.walkableRadius + 3;
  cfg.width = cfg.height = cfg.tileSize + cfg.borderSize * 2;
  cfg.detailSampleDist = cfg.cs * 6;
  cfg.detailSampleMaxError = cfg.ch;
  rcVcopy(cfg.bmin, tbmin);
  rcVcopy(cfg.bmax, tbmax);
  // Only x and z grow by the border; the height range stays as given.
  cfg.bmin[0] -= cfg.borderSize * cfg.cs;
  cfg.bmin[2] -= cfg.borderSize * cfg.cs;
  cfg.bmax[0] += cfg.borderSize * cfg.cs;
  cfg.bmax[2] += cfg.borderSize * cfg.cs;

  RecastPtr<rcHeightfield> hf(rcAllocHeightfield());
  if (!hf || !rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    return false;
  std::vector<int> tris;
  std::vector<unsigned char> triAreas;
  tris.reserve(tileTris.size() * 3);
  for (int t : tileTris) {
    // Copies just the indices of this tile's triangles. They still refer to the full vertex array,
    // so that is passed whole.
    tris.insert(tris.end(), g.tris.begin() + t * 3, g.tris.begin() + t * 3 + 3);
    triAreas.push_back(areas[static_cast<size_t>(t)]);
  }
  if (!rcRasterizeTriangles(&ctx, g.verts.data(), static_cast<int>(g.verts.size() / 3), tris.data(),
                            triAreas.data(), static_cast<int>(triAreas.size()), *hf, cfg.walkableClimb))
    return false;
  // The first filter lets the agent step onto low obstacles, the second removes spans beside
  // drops, and the third removes spans without enough headroom.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);

  RecastPtr<rcCompactHeightfield> chf(rcAllocCompactHeightfield());
  if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf))
    return false;
  // The compact form has all that later steps need, so the large voxel field is freed early.
  hf.reset();
  if (chf->spanCount == 0) return true;
  // Pulls the walkable area back from walls and edges by the agent's radius, so a path can treat
  // the agent as a point.
  if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf)) return false;
  // Region building reads this distance field, so it has to come first.
  if (!rcBuildDistanceField(&ctx, *chf)) return false;
  if (!rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) return false;
  RecastPtr<rcContourSet> cset(rcAllocContourSet());
  if (!cset || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset)) return false;
  if (cset->nconts == 0) return true;
  RecastPtr<rcPolyMesh> pmesh(rcAllocPolyMesh());
  if (!pmesh || !rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh)) return false;
  RecastPtr<rcPolyMeshDetail> dmesh(rcAllocPolyMeshDetail());
  if (!dmesh ||
      !rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh))
    return false;
  if (pmesh->npolys == 0) return true;
  // Recast leaves the flags for the caller to fill in. With 0 a polygon would be in the mesh but
  // never match the query filter.
  for (int i = 0; i < pmesh->npolys; ++i)
    pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? kWalkFlag : 0;

  // These pointers borrow from the Recast meshes. dtCreateNavMeshData copies everything into one
  // new buffer, so the meshes can be freed on return.
  dtNavMeshCreateParams p{};
  p.verts = pmesh->verts;
  p.vertCount = pmesh->nverts;
  p.polys = pmesh->polys;
  p.polyAreas = pmesh->areas;
  p.polyFlags = pmesh->flags;
  p.polyCount = pmesh->npolys;
  p.nvp = pmesh->nvp;
  p.detailMeshes = dmesh->meshes;
  p.detailVerts = dmesh->verts;
  p.detailVertsCount = dmesh->nverts;
  p.detailTris = dmesh->tris;
  p.detailTriCount = dmesh->ntris;
  // Detour takes the agent's sizes in world units, not in cells as Recast does above.
  p.walkableHeight = s.agentHeight;
  p.walkableRadius = s.agentRadius;
  p.walkableClimb = s.agentMaxClimb;
  p.tileX = tx;
  // Detour calls its second tile axis y; here it runs along world z.
  p.tileY = tz;
  p.tileLayer = 0;
  // Recast has already taken the border off these bounds, so they describe the tile itself.
  rcVcopy(p.bmin, pmesh->bmin);
  rcVcopy(p.bmax, pmesh->bmax);
  p.cs = cfg.cs;
  p.ch = cfg.ch;
  p.buildBvTree = true;
  *polys = pmesh->npolys;
  return dtCreateNavMeshData(&p, data, size);
}

// Drops the old mesh first, so a build that fails leaves ready() false. On success the mesh is cut
// into square tiles, each built by BuildTile from the triangles that reach it and then added to
// one Detour mesh.
bool NavMesh::Build(World& world, const NavMeshSettings& settings) {
  const auto started = std::chrono::steady_clock::now();
  Clear();
  Impl& I = *impl_;
  I.settings = settings;
  // Written as negated comparisons so that NaN settings are rejected too.
  if (!(settings.cellSize > 0.01f) || !(settings.cellHeight > 0.01f) ||
      !(settings.tileSize >= settings.cellSize * 8)) {
    world.log().Error("Navigation: bad mesh settings");
    return false;
  }
  Geometry g;
  for (TerrainCollider* t : world.FindObjectsOfType<TerrainCollider>())
    if (Static(*t, settings.layerMask)) AddTerrain(*t, g);
  for (BoxCollider* b : world.FindObjectsOfType<BoxCollider>())
    if (Static(*b, settings.layerMask)) AddBox(*b, g);
  const int ntris = static_cast<int>(g.tris.size() / 3);
  if (ntris == 0) {
    world.log().Warning("Navigation: no static geometry to walk on");
    return false;
  }
  // Zero is Recast's unwalkable area. The marking call below changes only triangles whose slope
  // the agent can manage.
  std::vector<unsigned char> areas(static_cast<size_t>(ntris), 0);
  rcContext ctx(false);
  rcMarkWalkableTriangles(&ctx, settings.agentMaxSlope, g.verts.data(), static_cast<int>(g.verts.size() / 3),
                          g.tris.data(), ntris, areas.data());

  // Tiles over the geometry's horizontal bounds, each with the triangles that overlap it (and its border).
  const float tile = settings.tileSize;
  // A width of 130 with tiles of 48 gives 3 columns. Geometry with no width still gets one.
  const int tw = std::max(1, static_cast<int>(std::ceil((g.bmax[0] - g.bmin[0]) / tile)));
  const int th = std::max(1, static_cast<int>(std::ceil((g.bmax[2] - g.bmin[2]) / tile)));
  // Tile and polygon numbers share 22 bits of a 32-bit Detour reference. Twelve tiles round up to
  // 16, which takes 4 bits and leaves 18, or 262144 polygons per tile. The cap of 14 is why the
  // next test is needed.
  const unsigned tileBits = std::min(14u, Log2(NextPow2(static_cast<unsigned>(tw * th))));
  if ((1u << tileBits) < static_cast<unsigned>(tw * th)) {
    world.log().Error("Navigation: the map needs more tiles than a mesh holds; raise tileSize");
    return false;
  }
  auto borderOf = [&](float cs) { return (std::ceil(settings.agentRadius / cs) + 3) * cs; };
  // Each tile's cell size is chosen only after its triangles are known, so the wider of the two
  // possible borders is used.
  const float border = std::max(borderOf(settings.cellSize),
                                settings.terrainCellSize > 0 ? borderOf(settings.terrainCellSize) : 0.0f);
  std::vector<std::vector<int>> buckets(static_cast<size_t>(tw * th));
  for (int t = 0; t < ntris; ++t) {
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (int k = 0; k < 3; ++k) {
      Vector3 v = g.At(g.tris[static_cast<size_t>(t) * 3 + k]);
      lo[0] = std::min(lo[0], v.x), lo[1] = std::min(lo[1], v.z);
      hi[0] = std::max(hi[0], v.x), hi[1] = std::max(hi[1], v.z);
    }
    // A triangle goes into each tile that its box, widened by the border, touches. With tiles of
    // 48 and a border of 2, one from 47 to 49 spans 45 to 51 and lands in tiles 0 and 1. The clamp
    // handles the border reaching outside the grid.
    int x0 = std::clamp(static_cast<int>(std::floor((lo[0] - border - g.bmin[0]) / tile)), 0, tw - 1);
    int x1 = std::clamp(static_cast<int>(std::floor((hi[0] + border - g.bmin[0]) / tile)), 0, tw - 1);
    int z0 = std::clamp(static_cast<int>(std::floor((lo[1] - border - g.bmin[2]) / tile)), 0, th - 1);
    int z1 = std::clamp(static_cast<int>(std::floor((hi[1] + border - g.bmin[2]) / tile)), 0, th - 1);
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) buckets[static_cast<size_t>(z * tw + x)].push_back(t);
  }

  dtNavMeshParams params{};
  // The same origin as the bucket grid, so tile numbers mean the same place in both.
  rcVcopy(params.orig, g.bmin);
  params.tileWidth = tile;
  params.tileHeight = tile;
  params.maxTiles = 1 << tileBits;
  params.maxPolys = 1 << (22 - tileBits);
  I.mesh.reset(dtAllocNavMesh());
  if (!I.mesh || dtStatusFailed(I.mesh->init(&params))) {
    world.log().Error("Navigation: the mesh could not be set up");
    Clear();
    return false;
  }
  int polygons = 0, tiles = 0;
  for (int z = 0; z < th; ++z)
    for (int x = 0; x < tw; ++x) {
      const std::vector<int>& bucket = buckets[static_cast<size_t>(z * tw + x)];
      if (bucket.empty()) continue;
      // Fine cells are used if one triangle in the bucket is not terrain, or if no separate
      // terrain size is set. Pure terrain tiles use the coarser cells and build faster.
      const bool fine =
          settings.terrainCellSize <= 0 ||
          std::any_of(bucket.begin(), bucket.end(), [&](int t) { return g.fine[static_cast<size_t>(t)]; });
      const float cellSize = fine ? settings.cellSize : std::max(settings.cellSize, settings.terrainCellSize);
      const float tbmin[3] = {g.bmin[0] + x * tile, g.bmin[1] - 1, g.bmin[2] + z * tile};
      const float tbmax[3] = {g.bmin[0] + (x + 1) * tile, g.bmax[1] + settings.agentHeight,
                              g.bmin[2] + (z + 1) * tile};
      unsigned char* data = nullptr;
      int size = 0, polys = 0;
      if (!I.BuildTile(ctx, g, areas, bucket, cellSize, x, z, tbmin, tbmax, &data, &size, &polys)) {
        world.log().Warning("Navigation: tile " + std::to_string(x) + "," + std::to_string(z) + " failed");
        // A failed tile leaves a hole in the mesh, but the other tiles are still built.
        continue;
      }
      if (!data) continue;
      // With DT_TILE_FREE_DATA the mesh takes over the buffer, but only if adding succeeds.
      // Otherwise it is still ours to free.
      if (dtStatusFailed(I.mesh->addTile(data, size, DT_TILE_FREE_DATA, 0, nullptr))) {
        dtFree(data);
        continue;
      }
      polygons += polys;
      ++tiles;
    }
  I.query.reset(dtAllocNavMeshQuery());
  // The last argument limits the search nodes per query. A search that runs out of them returns
  // the best partial route.
  if (tiles == 0 || !I.query || dtStatusFailed(I.query->init(I.mesh.get(), 4096))) {
    world.log().Warning("Navigation: nothing walkable");
    Clear();
    return false;
  }
  I.filter.setIncludeFlags(kWalkFlag);
  I.filter.setExcludeFlags(0);
  stats_.tiles = tiles;
  stats_.polygons = polygons;
  stats_.triangles = ntris;
  stats_.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Records which scene load this mesh was built for; Clear sets it back to -1.
  builtForLoad_ = world.sceneLoadCount();
  return true;
}

// Searches a box around the point, reach to each side and twice that up and down. Detour reports
// success even when the box is empty, so the polygon reference is tested as well. On failure out
// is not changed.
bool NavMesh::ClosestPoint(const Vector3& point, float reach, Vector3& out) const {
  if (!ready()) return false;
  const float extents[3] = {reach, reach * 2, reach};
  const float p[3] = {point.x, point.y, point.z};
  dtPolyRef ref = 0;
  float nearest[3];
  if (dtStatusFailed(impl_->query->findNearestPoly(p, extents, &impl_->filter, &ref, nearest)) || !ref)
    return false;
  out = {nearest[0], nearest[1], nearest[2]};
  return true;
}

// Snaps both ends to the mesh, finds the chain of polygons between them, then pulls it tight into
// corner points. The corners include both ends. A goal that cannot be reached still returns true
// with a route to the nearest point found, so a caller that needs to arrive must compare the last
// corner with its goal.
bool NavMesh::FindPath(const Vector3& from, const Vector3& to, std::vector<Vector3>& corners) const {
  corners.clear();
  if (!ready()) return false;
  dtNavMeshQuery& q = *impl_->query;
  // Half sizes of the search box: an end more than 4 units sideways or 8 units up or down from the
  // mesh gives no path.
  const float extents[3] = {4, 8, 4};
  const float a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
  dtPolyRef startRef = 0, endRef = 0;
  float start[3], end[3];
  if (dtStatusFailed(q.findNearestPoly(a, extents, &impl_->filter, &startRef, start)) || !startRef)
    return false;
  if (dtStatusFailed(q.findNearestPoly(b, extents, &impl_->filter, &endRef, end)) || !endRef) return false;
  dtPolyRef polys[kMaxPathPolys];
  int npolys = 0;
  if (dtStatusFailed(
          q.findPath(startRef, endRef, start, end, &impl_->filter, polys, &npolys, kMaxPathPolys)) ||
      npolys == 0)
    return false;
  // A partial path ends at the point of its last polygon nearest the goal.
  if (polys[npolys - 1] != endRef) q.closestPointOnPoly(polys[npolys - 1], end, end, nullptr);
  float straight[kMaxCorners * 3];
  int n = 0;
  if (dtStatusFailed(
          q.findStraightPath(start, end, polys, npolys, straight, nullptr, nullptr, &n, kMaxCorners)) ||
      n == 0)
    return false;
  for (int i = 0; i < n; ++i) corners.emplace_back(straight[i * 3], straight[i * 3 + 1], straight[i * 3 + 2]);
  return true;
}

}  // namespace vekt
