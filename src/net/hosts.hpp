#pragma once
// Every upstream host this launcher talks to, named once. Callers build their
// host lists and addresses from these.
#include <string_view>

namespace net::hosts {

// Official game metadata, libraries, data and assets.
inline constexpr std::string_view mojangMeta = "piston-meta.mojang.com";
inline constexpr std::string_view mojangData = "piston-data.mojang.com";
inline constexpr std::string_view mojangLibraries = "libraries.minecraft.net";
inline constexpr std::string_view mojangAssets = "resources.download.minecraft.net";
inline constexpr std::string_view mojangLauncherOld = "launcher.mojang.com";
inline constexpr std::string_view mojangLauncherMetaOld = "launchermeta.mojang.com";

// Fabric.
inline constexpr std::string_view fabricMeta = "meta.fabricmc.net";
inline constexpr std::string_view fabricMaven = "maven.fabricmc.net";

// Server software: Paper's download service and its file host, Purpur's API.
inline constexpr std::string_view paperFill = "fill.papermc.io";
inline constexpr std::string_view paperFillData = "fill-data.papermc.io";
inline constexpr std::string_view purpurApi = "api.purpurmc.org";

// Modrinth.
inline constexpr std::string_view modrinthApi = "api.modrinth.com";
inline constexpr std::string_view modrinthCdn = "cdn.modrinth.com";

// GitHub and GitLab downloads.
inline constexpr std::string_view github = "github.com";
inline constexpr std::string_view gitlab = "gitlab.com";
inline constexpr std::string_view githubRaw = "raw.githubusercontent.com";
inline constexpr std::string_view githubObjects = "objects.githubusercontent.com";
inline constexpr std::string_view githubReleaseAssets = "release-assets.githubusercontent.com";

// Microsoft sign-in, Xbox Live and Minecraft Services.
inline constexpr std::string_view microsoftLogin = "login.microsoftonline.com";
inline constexpr std::string_view xboxUserAuth = "user.auth.xboxlive.com";
inline constexpr std::string_view xboxXsts = "xsts.auth.xboxlive.com";
inline constexpr std::string_view minecraftServices = "api.minecraftservices.com";

inline constexpr std::string_view all[] = {
    mojangMeta,
    mojangData,
    mojangLibraries,
    mojangAssets,
    mojangLauncherOld,
    mojangLauncherMetaOld,
    fabricMeta,
    fabricMaven,
    paperFill,
    paperFillData,
    purpurApi,
    modrinthApi,
    modrinthCdn,
    github,
    gitlab,
    githubRaw,
    githubObjects,
    githubReleaseAssets,
    microsoftLogin,
    xboxUserAuth,
    xboxXsts,
    minecraftServices,
};

}  // namespace net::hosts
