#include "lua/script_export_list.h"

#include "platform/core/script_callback.h"

namespace quen {

using List = ScriptExportList_quen;

// The tween layer's script types: the handles, the static maker and its enumerations.
const std::vector<List::TypeEntry> List::tween_lua_call_cs_list = {
    {"Engine.Tweening.Tween", "a tween's handle", {}},
    {"Engine.Tweening.Sequence", "a sequence's handle", {}},
    {"Engine.Tweening.Tweens", "the makers of tweens and sequences, kills and the time scale", {}},
    {"Engine.Tweening.Ease", "easing curves", {}},
    {"Engine.Tweening.LoopType", "loop types", {}},
    {"Engine.Tweening.RotateMode", "rotate modes", {}},
};

const std::vector<List::CallbackEntry> List::NativeCallLuaList = {
    {"Action", "an action with no argument; every argument-less event's listener"},
    {"Action<bool>", "an action taking a boolean"},
    {"Action<int>", "an action taking an integer"},
    {"Action<float>", "an action taking a single-precision number"},
    {"Action<double>", "an action taking a double"},
    {"Action<string>", "an action taking a text"},
    {"Action<string, int>", "an action taking a text and an integer"},
    {"Action<string, string>", "an action taking two texts"},
    {"Action<Engine.Vector2>", "an action taking a 2-vector"},
    {"Action<Engine.Sprite>", "an action taking a sprite"},
    {"Action<Engine.GameObject>", "an action taking a scene object"},
    {"Action<bool, Engine.GameObject>", "an action taking a boolean and a scene object"},
    {"Action<int, Engine.GameObject>", "an action taking an integer and a scene object"},
    {"Action<int, Engine.Transform>", "an action taking an integer and a transform"},
    {"Action<Engine.Transform, int>", "an action taking a transform and an integer"},
    {"Action<Engine.EventSystems.PointerEventData>", "an action taking a pointer event"},
    {"Action<Engine.EventSystems.BaseEventData>", "an action taking a base event"},
    {"Action<Vornic.UI.UIController, any[]>", "a window controller with an argument list: the window module's callbacks"},
    {"Func<double, double, double>", "a function of two doubles returning a double"},
    {"Engine.Events.Event", "the engine's multicast event without argument"},
    {"Engine.Events.Event<bool>", "the engine's multicast event with a boolean"},
    {"Engine.Events.Event<int>", "the engine's multicast event with an integer"},
    {"Engine.Events.Event<float>", "the engine's multicast event with a number"},
    {"Engine.UI.Toggle.ToggleEvent", "the toggle's change event"},
    {"Engine.UI.Dropdown.DropdownEvent", "the dropdown's change event"},
    {"IEnumerator", "an enumerator: a resumable task written in Lua"},
    {"Vornic.AssetBundleLoader.Callback", "completion of the framework's archive loader"},
    {"Vornic.TextureLoader.Callback", "completion of the framework's texture loader"},
    {"Vornic.ResourceLoader.Callback", "completion of the framework's resource loader"},
    {"Vornic.AssetFileLoader.AssetFileBridgeDelegate", "completion of the framework's asset-file loader"},
    {"Vornic.SpriteLoader.Callback", "completion of the framework's sprite loader"},
    {"Vornic.VnSpriteAtlasLoader.CVnSpriteAtlasLoaderDelegate", "completion of the framework's sprite-atlas loader"},
    {"IFacebookManager", "the interface bound to the global \"FacebookManager\""},
    {"GameServiceClient_quen.IGameServiceClient", "the interface bound to the global \"GameServiceClient\""},
    {"IIAPManager", "the interface bound to the global \"IAPManager\""},
    {"AppleAuth.IAppleAuthCallback", "the Apple sign-in plug-in's callback interface"},
};

const std::vector<List::CallbackEntry> List::NativeCallLuaByReflec = {
    {"Action<Engine.GameObject>", "an action taking a scene object"},
    {"Action<string, string, Engine.EventSystems.PointerEventData>", "an action taking two texts and a pointer event"},
};

const std::vector<List::TypeEntry> List::LuaCallNativeByRelfect = {
    {"Vornic.UI.UIModule", "the window module", {}},
};

// The system's own types, each with every member scripts reach on it, then the framework and library types
// scripts call.
const std::vector<List::TypeEntry> List::LuaCallNativeList = {
    {"MainController",
     "root controller",
     {"Instance", "BackKeyEvent", "TestKeyEvent", "TestRollEvent", "EnterForegroundEvent", "EnterBackgroundEvent",
      "ResizeWindowEvent", "NetWorkNotReachableEvent", "NetServerConfigLoadEvent", "NetGameConfigLoadEvent",
      "NetCollectionConfigLoadEvent", "GameConfigFilePath", "CollectionConfigFilePath", "ServerConfigFilePath",
      "ConfigFileBasePath", "ConfigDownloadUrl", "GameConfigDownloadUrl", "CollectionConfigDownloadUrl", "isTestBuild",
      "isQuen", "isLowSpecPhone", "MainCamera", "rollTime", "rollCount", "rollOld_y", "rollNew_y", "NewNetWorkStatus",
      "OldNetWorkStatus", "lastScreenWidth", "lastScreenHeight", "scaleWidth", "scaleHeight", "initLuaMono",
      "DispatchEventToLua", "SetGameSpeed", "QuitGame", "openNetChecker", "DownLoadConfig", "DownLoadGameConfig",
      "SetConfigDownloadUrl", "SetGameConfigDownloadUrl", "SetCollectionConfigDownloadUrl", "openBugly",
      "SetDesignContentScale", "DataSave", "OnApplicationExit"}},
    {"GameUtil_quen",
     "script utilities",
     {"GetDeviceId", "GetPlatform", "IsEditor", "IsDebugBuild", "GetVersion", "GetAppId", "GetLocalPath", "OpenURL",
      "MailToUs", "CheckIsQuen", "Vibrate", "Copy", "requestTrackingAuthorizationiOS", "buglySetUserId", "OpenLogPrint",
      "getTextureFormat", "AddNotification", "CleanNotification", "SendAFEvent", "SendAFLevelEvent",
      "DeleteDownloadGameRes", "DeletePromotionCache", "DeleteEventCache", "DeleteSlotSkinCache"}},
    {"NativeToLua", "named-message event", {"getInstance", "dispatchMessage", "GetEventName", "UEvent", "eventName"}},
    {"UpdateObject_quen", "per-frame event", {"getInstance", "UpdateEvent"}},
    {"TaskRunner_quen", "native waits for Lua", {"YieldAndCallback"}},
    {"LoadLuaFiles_quen", "plain chunk loader", {"load", "luaEnv"}},
    {"Vornkit.CocosStateBehaviour", "state reporter", {"LuaPath", "Init", "CallLuaFunction", "getLuaCocosStateBehaviour"}},
    {"Vornic.UI.UIModule",
     "window module",
     {"Instance", "LoadingUICount", "OnInitEvent", "OnOpenEvent", "OnCloseEvent", "OpenWindow", "CloseWindow",
      "ToggleWindow", "PreLoadUIWindow", "LoadWindow", "ReloadWindow", "DestroyWindow", "DestroyAllWindows",
      "CloseAllWindows", "OpenDynamicWindow", "CallUI", "CallDynamicUI", "IsOpen", "IsOtherWindowsOpen",
      "GetOpenedWindow", "GetUIBase", "IsLoad", "_GetUIState", "SetSpineShader", "SetRichTextShader"}},
    {"Vornkit.LuaUIController",
     "Lua window controller",
     {"UITemplateName", "UIName", "GetControl", "FindSceneObject", "DFSFindObject", "DestroySceneObjectChildren",
      "OpenWindow", "CloseWindow", "CallUI", "OnInit", "OnOpen", "OnClose", "LastOnOpenArgs", "UILuaPath",
      "IsCachedLuaTable", "CheckInitScript", "ClearLuaTableCache", "SetOutlet", "SetOutlet_Slua"}},
    {"ButtonSP",
     "press button",
     {"PointDown", "PointCancel", "PointClick", "PointHold", "PointMove", "interactable", "holdEventTime",
      "moveEventTime", "OnPointerDown", "OnPointerUp", "OnPointerExit", "OnPointerEnter", "OnPointerClick"}},
    {"PageView_quen",
     "paged scroller",
     {"OnPageChanged", "smooting", "sensitivity", "AutoRollingDelay", "isAutoRolling", "initItemsPosList", "addItem",
      "refreshLayout", "pageTo", "OnBeginDrag", "OnEndDrag"}},
    {"FrameAnimation_quen",
     "flip-book",
     {"frameList", "interval", "loopDelay", "isPlaying", "isLoop", "setFrameList", "clearFrameList"}},
    {"BezierUtils_quen", "curve points", {"GetBeizerList", "GetBeizerList2"}},
    {"FontManager",
     "fonts",
     {"fontList", "fontNameList", "getInstance", "getDefaultFont", "getFont", "loadFont", "createText",
      "createTextByFontName", "createBMFontText"}},
    {"GameServiceClient_quen",
     "game-server client",
     {"Instance", "TAG", "smartFox", "sfsHost", "sfsPort", "heartBeatTimer", "heartBeatEnabled", "heartBeatOutCount",
      "waitForHeartBeat", "waitForHeartBeatTimer", "enableFixUpdate", "fixUpdateCount", "HEART_BEAT_CMD",
      "HEART_BEAT_OUT_TIMES", "HEART_BEAT_INTERVAL", "HEART_BEAT_TIMEOUT_INTERVAL", "NetStatus", "ConnectToServer",
      "OnInit", "EnableFixUpdate", "DisconnectedFromServer", "Unload", "KillConnection", "RequestLogin",
      "RequestLogoutOut", "SendMessage", "RequestHeartBeat", "OnConnectionLost", "OnInfoMessage", "OnWarnMessage",
      "OnErrorMessage", "SendExMessage", "RequestLeaveRoom", "RequestGetUserInfoByFacebookIds", "SitDown", "StandUp",
      "SendRoomChatMessage", "setZeroValuePara", "GetPlayerId", "GetPlayerInfoById", "GetUserInfoById", "GetRoomInfo",
      "GetAllPlayerIdInRoom", "GetRoomVariable"}},
    {"ServiceClientForTest_quen",
     "scripted test client",
     {"TAG", "smartFox", "testIndex", "spinCount", "HEART_BEAT_OUT_TIMES", "HEART_BEAT_INTERVAL",
      "HEART_BEAT_TIMEOUT_INTERVAL", "NetStatus", "ConnectToServer", "OnInit", "EnableFixUpdate",
      "DisconnectedFromServer", "Unload", "KillConnection", "RequestLogin", "RequestLogoutOut", "RequestLeaveRoom",
      "RequestGetUserInfoByFacebookIds", "SendExMessage", "SendMessage", "RequestHeartBeat", "SitDown", "StandUp",
      "SendRoomChatMessage", "GetPlayerId", "GetPlayerInfoById", "GetUserInfoById", "GetRoomInfo",
      "GetAllPlayerIdInRoom", "GetRoomVariable", "OnConnectionLost", "OnInfoMessage", "OnWarnMessage", "OnErrorMessage",
      "SetTestSFSObject", "SetActionList", "DoNextAction"}},
    {"DownloadMng_quen",
     "manifest package downloader",
     {"getInstance", "AddDownload", "setDownloadServerAddress", "PackageServerUrl", "SlotPackageTag",
      "maxDownloadingCount", "_path", "UProgress", "UCompleted", "UFailed", "GetCurrentPackageName",
      "GetCurrentProgress", "GetDownloadingPackageName", "GetDownloadingProgress", "getDownloadingNames",
      "saveDownloadingList", "restoreDownloadingList", "GetLocalPath", "GetSavePath", "DownloadManifest",
      "DownloadAction", "DownloadItemAction", "DownloadFile", "DownloadFileAction", "LoadImage", "DownloadImage",
      "LoadAudioClip", "DownloadAudioClip"}},
    {"DownloadMngForGame_quen",
     "game package downloader",
     {"getInstance", "PackageTag", "AddDownload", "GetLocalPath", "GetSavePath", "UCompleted"}},
    {"DownloadMngForCollection_quen", "collection package downloader", {"getInstance", "PackageTag", "AddDownload"}},
    {"ResourceDownloadManager_quen",
     "asset-archive downloader",
     {"Instance", "downloadArchive", "getArchive", "Unload", "StartDownloadResource", "DownloadResource",
      "GetDownloadTemplate", "ClearDownloadCache"}},
    {"WebImageManager_quen",
     "web images",
     {"Instance", "SetSynchWebImage", "SetAsyncImage", "SetAsyncWebImage", "startDownloadWebImage", "getImageLocalPath",
      "getWebImageSprite"}},
    {"LoadImageHelper_quen", "download-root pictures", {"getInstance", "LoadImage", "DownloadFile"}},
    {"TexturePackerLoader_quen",
     "sprite sheets",
     {"getInstance", "LoadSpriteFromDownloadPath", "LoadSpritePackFromDownloadPath", "LoadSprite", "PreloadAtlas",
      "LoadAtlasSprite", "GetSpriteInAtlas", "DeleteAtlas", "setSpriteBorder", "setSpriteBorderInPack", "preLoadImage",
      "preLoadImageAct", "preLoadPackImage", "preLoadPackImageAct", "preLoadDownloadImage", "preLoadDownloadImageAct",
      "preLoadDownloadPackImage", "preLoadDownloadPackImageAct", "getLoadingImgCount", "getLoadingPackCount",
      "clearCache"}},
    {"SkeletonCacheManager_quen",
     "skeleton cache",
     {"getInstance", "defaultMaterial", "NewSkeletonAnimationWithData", "NewSkeletonAnimationWithDataFromNet",
      "loadDownloadSpineData", "preloadDownloadSpineData", "preloadDownloadSpineDataAct", "slowLoadDownloadSpineData",
      "slowLoadDownloadSpineDataAct", "getLoadingDataCount", "hasCache", "clearCache"}},
    {"Vornic.AssetFileLoader", "asset-file loader", {"Load", "RefreshMaterialsShaders", "Asset", "IsEditorLoadAsset", "Progress"}},
    {"Vornic.VnSpriteAtlasLoader", "sprite-atlas loader", {"Load", "AssetFileBridge", "Path", "Asset", "Progress"}},
    {"SoundManager_quen",
     "sound",
     {"Instance", "bgmAudioSource", "effectAudioSource", "playMusicBackground", "stopMusicBackground",
      "pauseMusicBackground", "isBackgroundMusicPlaying", "playMusicEffect", "stopMusicEffect", "preloadEffect",
      "playMusicBackgroundFromDownloadPath", "playMusicEffectFromDownloadPath", "preloadEffectFromDownloadPath"}},
    {"ParticleCacheManager_quen", "particle cache", {"getInstance", "NewParticle", "clearCache"}},
    {"IAPManager",
     "in-app store",
     {"Instance", "IsPurchasing", "InitializationStatus", "AddProduct", "Initialize", "Purchase", "FinishTransaction",
      "RestoreTransactions", "ContinuePromotionalPurchases", "SetStorePromotionVisibility", "GetProducts", "GetProduct",
      "GetProduct_SpecificID", "GetMarketProduct_SpecificID", "SendAFEvent", "OnPurchasingDisabled",
      "OnPurchaseFailed"}},
    {"RewardAdManager_quen",
     "ads",
     {"Instance", "RewardAdAvailabilityChangedEvent", "ShowRewardAdSuccEvent", "ShowRewardAdFailedEvent",
      "RewardAdRewardedEvent", "CloseRewardAdEvent", "CloseInterstitialAdEvent", "AdStartEvent", "IsSdkInitComplete",
      "InitRewardSDK", "isRewardedVideoAvailable", "isInterstitialReady", "loadRewardedAd", "loadInterstitial",
      "showRewardedVideo", "showInterstitial"}},
    {"FacebookManager_quen",
     "Facebook",
     {"Instance", "InitSDK", "Login", "IsLogined", "Logout", "GetAccessToken", "GetUserId", "hasUserFriendPermission",
      "GetProfile", "GetInstalledFriend", "GetIdsForBusiness", "Share", "Share_callback_contain_cancel", "inviteDlg",
      "LogEvent", "LogPurchase"}},
    {"FirebaseManager_quen", "analytics", {"Instance", "AnalyticsLogin", "AnalyticsPurchase", "AnalyticsLevel"}},
    {"IAEAnalytics_quen", "event poster", {"sendEvent", "PostData"}},
    {"ScreenShotManager", "screenshots", {"Instance", "getScreenShot", "getScreenShot2", "getTexture2d", "requestPermission"}},
    {"LogFileMng", "log files", {"WriteLog", "DeleteOldLogFile", "UploadLogFiles"}},
    // Framework core types.
    {"Vornic.VnAsyncManager", "the framework's asynchronous utility (its main-thread pump)", {}},
    {"Vornic.AssetBundleLoader", "the framework's archive loader", {}},
    {"Vornic.SpriteLoader", "the framework's sprite loader", {}},
    {"Vornic.StaticAssetLoader", "the framework's static-asset loader", {}},
    // The game-server client library.
    {"Sfs2X.Entities.Data.SFSObject", "the library's data object", {}},
    // Engine components.
    {"Engine.UI.Mask", "a mask component", {}},
};

const std::vector<List::TypeEntry> List::LuaCallNativeListEngine = {
    {"Engine.Vector2", "2-vector", {}},
    {"Engine.Vector3", "3-vector", {}},
    {"Engine.Quaternion", "rotation", {}},
    {"Engine.Color", "colour", {}},
    {"Engine.Rect", "rectangle", {}},
    {"Engine.Object", "object", {}},
    {"Engine.GameObject", "scene object", {}},
    {"Engine.Component", "component", {}},
    {"Engine.Behaviour", "behaviour", {}},
    {"Engine.Transform", "transform", {}},
    {"Engine.RectTransform", "rectangle transform", {}},
    {"Engine.Application", "application", {}},
    {"Engine.Time", "time", {}},
    {"Engine.Screen", "screen", {}},
    {"Engine.Input", "input", {}},
    {"Engine.KeyCode", "key codes", {}},
    {"Engine.PlayerPrefs", "the settings store", {}},
    {"Engine.WebRequest", "the web request", {}},
    {"Engine.Material", "materials", {}},
    {"Engine.Shader", "shaders", {}},
    {"Engine.Sprite", "sprites", {}},
    {"Engine.AudioClip", "audio clips", {}},
    {"Engine.Font", "fonts", {}},
    {"Engine.EventSystems.EventSystem", "the event system", {}},
    {"Engine.UI.Text", "text", {}},
    {"Engine.UI.Image", "image", {}},
    {"Engine.UI.RawImage", "raw image", {}},
    {"Engine.UI.Button", "button", {}},
    {"Engine.UI.Toggle", "toggle", {}},
    {"Engine.UI.Slider", "slider", {}},
    {"Engine.UI.Dropdown", "dropdown", {}},
    {"Engine.Canvas", "canvas", {}},
    {"Engine.CanvasGroup", "canvas group", {}},
    {"Engine.UI.Graphic", "graphic", {}},
    {"Engine.UI.LayoutElement", "layout element", {}},
    {"Engine.UI.Mask", "mask", {}},
    {"Engine.CanvasRenderer", "canvas renderer", {}},
    {"Engine.ParticleSystem", "particle systems", {}},
};

const std::vector<List::TypeEntry> List::LuaCallNativeStruct = {
    {"Engine.Vector2", "2-vector", {}},
    {"Engine.Vector3", "3-vector", {}},
    {"Engine.Color", "colour", {}},
};

// Host hooks of our engine stand where the phone engine's editor-only and obsolete members stood:
// they steer the run from outside (tests, the command line) and must never be in scripts' reach.
const std::vector<List::BlackListEntry> List::BlackList = {
    {"Engine.Application", "SetPersistentDataPath", {}},
    {"Engine.Application", "SetVersion", {}},
    {"Engine.Application", "SetIdentifier", {}},
    {"Engine.Application", "SetDevelopmentBuild", {}},
    {"Engine.Application", "SetUrlOpener", {}},
    {"Engine.Application", "SetReachabilityOverride", {}},
    {"Engine.Application", "ResetToDefaults", {}},
    {"Engine.Application", "ClearQuitRequest", {}},
    {"Engine.Screen", "SetSize", {}},
    {"Engine.Screen", "SetDpi", {}},
    {"Engine.Input", "BeginFrame", {}},
    {"Engine.WebRequest", "StepAll", {}},
    {"Engine.WebRequest", "InFlight", {}},
    {"Engine.WebRequest", "AbortAll", {}},
    {"Splines.Spline", "Reset", {}},
    {"Splines.Spline", "Internal_CheckDirty", {}},
    {"Splines.Spline", "Internal_IsDirty", {}},
    {"Splines.Spline", "Internal_AutoConstructMode", {}},
    {"System.IO.FileInfo", "GetAccessControl", {}},
    {"System.IO.FileInfo", "SetAccessControl", {}},
    {"System.IO.DirectoryInfo", "GetAccessControl", {}},
    {"System.IO.DirectoryInfo", "SetAccessControl", {}},
    {"System.IO.DirectoryInfo", "CreateSubdirectory", {"string", "System.Security.AccessControl.DirectorySecurity"}},
    {"System.IO.DirectoryInfo", "Create", {"System.Security.AccessControl.DirectorySecurity"}},
};

const std::vector<List::TypeEntry> List::AlsoBound = {
    {"Vornkit.LuaModule",
     "the Lua module",
     {"Instance", "CacheMode", "ENV", "IsInited", "InitProgress", "CallScript", "Import", "TryImport", "DoImportScript",
      "HasScript", "ExecuteScript", "ClearCache", "ClearAllCache", "Init"}},
};

const std::vector<std::string_view> List::BoundInterfaces = {"IMainController", "GameServiceClient_quen.IGameServiceClient",
                                                            "IIAPManager", "IFacebookManager"};

const std::vector<List::Unbound> List::NotBound = {
    {"tween_lua_call_cs_list", "the tweening library's other types (its plug-ins, options, paths and settings)",
     "the tween layer's six types carry every tween scripts make"},
    {"LuaCallNativeList", "framework core: behaviour base, log, tools, task state, cookie store",
     "no framework type of this shell plays these parts for scripts"},
    {"LuaCallNativeList", "framework core: instance loader, scene loader", "the framework loads scenes and instances natively"},
    {"LuaCallNativeList", "the game-server client library's byte array", "byte arrays cross as Lua strings"},
    {"LuaCallNativeList", "the skeleton runtime's skeleton-bounds type", "the skeleton layer reads no bounding boxes"},
    {"LuaCallNativeList", "a spline package's spline type", "no spline package in this shell"},
    {"LuaCallNativeList", "the Apple sign-in plug-in", "no Apple platform"},
    {"LuaCallNativeList", "the engine's physics, profiler and multicast event types",
     "no physics or profiler; events are members of their classes"},
    {"LuaCallNativeList", "the second mask component, the content-size fitter",
     "one rectangular mask component; rectangles are sized by their anchors"},
    {"LuaCallNativeList", "a callback taking a scene object", "a callback type: listed in NativeCallLuaList"},
    {"LuaCallNativeListEngine", "layer mask, math functions, rectangle transform utility, built-in resources, scene management",
     "not exposed by this engine"},
    {"LuaCallNativeListEngine", "system information, quality and render settings, lightmaps and fog",
     "not exposed by this engine"},
    {"LuaCallNativeListEngine", "cameras, renderers, meshes, render textures, sprite renderers, maskable graphic, "
                                "layout utility and rebuilder, vertical layout group, sprite state, GUI utility",
     "the renderer draws the canvases' graphics only: no cameras, meshes or layout groups"},
    {"LuaCallNativeListEngine", "physics bodies, colliders, character controller, raycast hits, animation, navigation",
     "no physics, animation or navigation in this engine"},
    {"LuaCallNativeListEngine", "the event base", "pointer events reach scripts through their handlers"},
    {"LuaCallNativeStruct", "ray", "no ray casts in this engine"},
    {"LuaCallNativeByRelfect", "the framework's extension helpers", "collection helpers over native lists; scripts hold Lua tables"},
};

std::vector<const engine::TypeInfo*> List::AddNameSpaceClass(const engine::TypeTable& top, const engine::TypeInfo& of,
                                                              std::string_view namespaceName) {
  for (const engine::TypeTable* table : engine::TablesInLayerOrder(top)) {
    bool declares = false;
    for (auto type : table->types) declares = declares || &type() == &of;
    if (!declares) continue;
    std::vector<const engine::TypeInfo*> out;
    for (auto type : table->types) {
      const engine::TypeInfo& t = type();
      std::string_view ns = t.Namespace();
      if (!t.script_visible || ns.empty()) continue;
      if (ns.substr(0, ns.find('.')) == namespaceName) out.push_back(&t);
    }
    return out;
  }
  return {};
}

std::vector<std::string> List::CallbackTypes() {
  std::vector<std::string> names;
  for (const auto* list : {&NativeCallLuaList, &NativeCallLuaByReflec})
    for (const CallbackEntry& e : *list) names.emplace_back(e.name);
  return names;
}

void List::RestrictCallbacks() { engine::RestrictScriptCallbacks(CallbackTypes()); }

}  // namespace quen
