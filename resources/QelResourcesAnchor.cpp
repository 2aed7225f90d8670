// Keeps the resource library non-empty until the resource table is added.
namespace qel_resources_anchor { int anchor = 0; }
