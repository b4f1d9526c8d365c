#pragma once

// The names by which the browsers find vidmora-bridge and know our extension. The extension's
// own files (browser/) carry the same values: the host name in background.js, the add-on id in
// the Firefox manifest, and the public key in the Chromium manifest from which Chromium derives
// the extension id.
namespace bridge {

inline constexpr const char* kHostName = "org.vidmora.bridge";
inline constexpr const char* kChromiumExtensionId = "aiaanigigfpjkpicbickelolbbkdanin";
inline constexpr const char* kFirefoxAddonId = "bridge@vidmora.example";

} // namespace bridge
