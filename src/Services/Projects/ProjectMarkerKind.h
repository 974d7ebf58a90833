#pragma once

// The family of a project marker. No value means: not a marker.
enum class ProjectMarkerKind {
    general, // every ecosystem but .NET (package.json, Cargo.toml, .git, App.xcodeproj, ...)
    dotNet,  // a .NET solution or project file
};
