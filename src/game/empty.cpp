// Placeholder translation unit for an area without code yet.
