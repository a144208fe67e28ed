// Navigation: a walkable mesh built from a World's static collision geometry, and paths on it.
//
// Build takes every enabled, non-trigger box and terrain collider of the World that no rigid body or
// character moves (objects under a CharacterController are left out) on the layers of the mask,
// voxelises them in square tiles and keeps the surfaces a standing character of the given size can
// walk on, with the steps it can climb. Queries answer points on that surface: FindPath the corners of
// the shortest way along it (straightened), ClosestPoint the nearest walkable point. The mesh is the
// World's (NavMesh::Of); it stays until the next Build or Clear.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine.h"

namespace vekt {

struct NavMeshSettings {
  float cellSize = 0.5f;     // metres, horizontal voxel size
  float cellHeight = 0.2f;   // metres, vertical voxel size
  float agentHeight = 1.8f;  // metres of free space above walkable ground
  float agentRadius = 0.35f;
  float agentMaxClimb = 0.4f;   // step height
  float agentMaxSlope = 45.0f;  // degrees
  float tileSize = 64.0f;       // metres, the side of one tile
  // Tiles that hold nothing but terrain (smooth ground, no walls) are voxelised at this coarser size;
  // 0: every tile at cellSize.
  float terrainCellSize = 2.0f;
  uint32_t layerMask = 0xFFFFFFFFu;
};

struct NavMeshStats {
  int tiles = 0;
  int polygons = 0;
  int triangles = 0;        // input triangles
  double buildSeconds = 0;  // wall time of the last build (a tool's figure, never game logic)
};

class NavMesh : public ServiceBase {
 public:
  NavMesh();
  ~NavMesh() override;
  // The mesh of `world` (created empty on first use).
  static NavMesh& Of(World& world);

  // Replaces the mesh with one built from `world`'s colliders now. False (and a log line) when there
  // is nothing walkable.
  bool Build(World& world, const NavMeshSettings& settings = {});
  void Clear();
  bool ready() const;
  const NavMeshStats& stats() const { return stats_; }
  // The scene load (World::sceneLoadCount) the mesh was built for; -1 when none.
  int builtForLoad() const { return builtForLoad_; }

  // Corners from near `from` to near `to` (the first is the start, the last the end or the nearest
  // reachable point to it). False when either end is off the mesh or no way is found.
  bool FindPath(const Vector3& from, const Vector3& to, std::vector<Vector3>& corners) const;
  // The walkable point nearest `point` within `reach` metres (horizontally; twice that vertically).
  bool ClosestPoint(const Vector3& point, float reach, Vector3& out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  NavMeshStats stats_;
  int builtForLoad_ = -1;
};

}  // namespace vekt
