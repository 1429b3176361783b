#pragma once
// The resources of the distributed-rendering settings: the utility's page, the settings
// window with its two pages, the "Add server" dialog, the server list's popup menu and its
// state images, registered under the module's handle.

#include "host/core/HostTypes.h"

namespace netrender {

// Dialogs.
constexpr int kDlgUtilityPage = 7;
constexpr int kDlgSettings = 10;
constexpr int kDlgSystemPage = 12;
constexpr int kDlgManagerPage = 13;
constexpr int kDlgAddServer = 16;
// The popup menu of the server list and the bitmap of its state images.
constexpr int kMenuServerList = 15;
constexpr int kBitmapStates = 11;
constexpr int kStateImageWidth = 20;

// Controls.
constexpr int kIdSettingsButton = 25;
constexpr int kIdRollup = 34;
constexpr int kIdServerList = 35;
constexpr int kIdSearch = 36;
constexpr int kIdResolve = 39;
constexpr int kIdAddServer = 58;
constexpr int kIdDeleteServer = 40010;
constexpr int kIdAddress = 67;
constexpr int kIdProjectDir = 56;
constexpr int kIdBrowseProjects = 53;
constexpr int kIdNetworkDir = 59;
constexpr int kIdBrowseNetwork = 54;
constexpr int kIdMaxDir = 62;
constexpr int kIdBrowseMax = 64;
constexpr int kIdPromote = 68;
constexpr int kIdLeaveLabel = 69;

// Menu commands.
constexpr int kCmdRealtime = 40002;
constexpr int kCmdAboveNormal = 40003;
constexpr int kCmdHigh = 40004;
constexpr int kCmdNormal = 40005;
constexpr int kCmdBelowNormal = 40006;
constexpr int kCmdLow = 40007;
constexpr int kCmdEnable = 40008;
constexpr int kCmdDisable = 40009;
constexpr int kCmdAddServer = 40011;
constexpr int kCmdDeleteServers = 40012;

// The window's caption.
inline constexpr const char* kSettingsCaption = "Orvo Networking settings";

void registerSettingsResources(HINSTANCE module);

} // namespace netrender
