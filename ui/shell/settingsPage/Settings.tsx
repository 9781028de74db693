// The Settings tab: three sentences whose underlined words open a tray for
// their setting, with a preview panel beside them on wide windows.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { AccountTray, Extensions, db, loginModalOpenAtom, useEnsureAccount } from "../../connected";
import { TTS_MODEL_OPTIONS, getVoiceBySpeakerId, resolveTtsEngine, ttsHighlightEnabledAtom, ttsModelIdAtom, ttsSettingsAtom, ttsSpeakerIdAtom, useInstalledModel, type TtsEngine } from "../../read-aloud";
import { useIsMobilePlatform, useWindowWidth } from "../../common";
import { VoiceTray } from "../mountPoints";
import {
  readingBuddySettingsAtom,
  resolveTheme,
  settingsPageAtom,
  settingsSpotlightTargetAtom,
  showReadingHistoryAtom,
  themeAtom,
  wallpaperAtom,
  type Theme,
  type Wallpaper,
} from "../../common";
import { AboutTray } from "./AboutTray";
import { OpenSourceLicensesModal } from "./OpenSourceLicensesModal";
import { SettingsPreview } from "./SettingsPreview";
import { SettingsTray, SettingsTrayAnchorContext } from "./SettingsTray";
import { StorageTray } from "./StorageTray";
import {
  PREVIEW_MIN_WIDTH,
  SENTENCE_OF_TRAY,
  companionWord,
  highlightWord,
  homeWord,
  previewStatus,
  themeWord,
  voiceWord,
  type PreviewKind,
  type TrayId,
} from "./text";
import { BackgroundTray, CompanionTray, HighlightTray, HomeTray, ThemeTray, type CompanionValue } from "./trays";
import "./settings.css";

export function Settings() {
  const [page, setPage] = useAtom(settingsPageAtom);
  if (page === "extensions") return <Extensions onBack={() => setPage("main")} />;
  return <SettingsSentences />;
}


type Preview = { kind: PreviewKind; value: unknown } | null;

export function SettingsSentences() {
  useEnsureAccount();
  const phone = useIsMobilePlatform();
  const device = phone ? "phone" : "computer";
  const width = useWindowWidth();
  const { user } = db.useAuth();
  const openLogin = useSetAtom(loginModalOpenAtom);
  const setPage = useSetAtom(settingsPageAtom);
  const [spotlight, setSpotlight] = useAtom(settingsSpotlightTargetAtom);

  const ttsSettings = useAtomValue(ttsSettingsAtom);
  const setTtsSettings = useSetAtom(ttsSettingsAtom);
  const engine = resolveTtsEngine(ttsSettings, phone);
  const [highlightSetting, setHighlight] = useAtom(ttsHighlightEnabledAtom);
  const highlight = highlightSetting !== false;
  const modelId = useAtomValue(ttsModelIdAtom);
  const speakerId = useAtomValue(ttsSpeakerIdAtom);
  const [theme, setTheme] = useAtom(themeAtom);
  const [wallpaper, setWallpaper] = useAtom(wallpaperAtom);
  const [buddy, setBuddy] = useAtom(readingBuddySettingsAtom);
  const [showHistorySetting, setShowHistory] = useAtom(showReadingHistoryAtom);
  const showHistory = showHistorySetting !== false;

  const [tray, setTray] = useState<TrayId | null>(null);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [preview, setPreview] = useState<Preview>(null);
  const [licensesOpen, setLicensesOpen] = useState(false);
  const lastAnchor = useRef<HTMLElement | null>(null);

  const downloaded = useInstalledModel(modelId, [tray]) === true;
  const voice = getVoiceBySpeakerId(modelId, speakerId);
  const model = TTS_MODEL_OPTIONS.find((m) => m.id === modelId);
  const native = engine === "native";
  const companion: CompanionValue = buddy.showReadingBuddy ? (buddy.companionType === "dog" ? "dog" : "cat") : null;


  const openTray = (id: TrayId) => (e: React.MouseEvent<HTMLElement>) => {
    lastAnchor.current = e.currentTarget;
    setAnchor(e.currentTarget);
    setTray(id);
  };
  const closeTray = useCallback(() => {
    setTray(null);
    setPreview(null);
    setSpotlight(null);
  }, [setSpotlight]);

  useEffect(() => {
    if (spotlight !== "tts-voice-model") return;
    setAnchor(lastAnchor.current && document.contains(lastAnchor.current) ? lastAnchor.current : null);
    setTray("voice");
  }, [spotlight]);

  const previewer = (kind: PreviewKind) => (value: unknown) => setPreview(value === undefined ? null : { kind, value });

  const word = (id: TrayId, text: string) => (
    <button
      type="button"
      className={`settings-value${tray === id ? " settings-value--active" : ""}`}
      aria-haspopup="dialog"
      aria-expanded={tray === id}
      onClick={openTray(id)}
    >
      {text}
    </button>
  );
  const traySentence = tray ? SENTENCE_OF_TRAY[tray] : undefined;
  const faded = (i: number) => tray !== null && traySentence !== i;
  const sentence = (i: number, children: ReactNode) => (
    <p className={`settings-sentence${faded(i) ? " settings-sentence--faded" : ""}`}>{children}</p>
  );

  const shown = {
    theme: preview?.kind === "theme" ? (preview.value as Theme) : theme,
    wallpaper: preview?.kind === "background" ? (preview.value as Wallpaper | null) : wallpaper,
    companion: preview?.kind === "companion" ? (preview.value as CompanionValue) : companion,
    highlight: preview?.kind === "highlight" ? (preview.value as boolean) : highlight,
  };
  const showPreview = width >= PREVIEW_MIN_WIDTH;

  return (
    <div className="settings-layout">
      <div className="settings-page">
        <h1 className="settings-eyebrow">Settings</h1>
        {sentence(
          0,
          <>
            Read to me in {word("voice", voiceWord(native, device, voice?.label))} and {word("highlight", highlightWord(highlight))} as I listen.
          </>,
        )}
        {sentence(
          1,
          <>
            Keep it {word("theme", themeWord(theme, device))}, with {word("background", wallpaper?.name ?? "nothing")} behind my books.
          </>,
        )}
        {sentence(
          2,
          <>
            {word("companion", companionWord(buddy.showReadingBuddy, buddy.companionType))} keeps me company, and Home {word("home", homeWord(showHistory))} my
            reading time.
          </>,
        )}
        <p className={`settings-hint${tray ? " settings-faded" : ""}`}>{phone ? "Tap" : "Click"} an underlined word to change it.</p>
        <footer className={`settings-footer${traySentence !== undefined ? " settings-faded" : ""}`}>
          {user ? (
            <p className="settings-footer__account">
              Your books sync to every device. Signed in as {word("account", user.email ?? "")}.
            </p>
          ) : (
            <p className="settings-footer__account">
              Your books stay on this {device}.{" "}
              <button type="button" className="settings-link" onClick={() => openLogin(true)}>
                Sign in
              </button>{" "}
              to sync them.
            </p>
          )}
          <nav className="settings-footer__links" aria-label="More settings">
            <button type="button" className="settings-link" onClick={() => setPage("extensions")}>
              Extensions
            </button>
            <button type="button" className="settings-link" onClick={openTray("storage")}>
              Storage
            </button>
            <button type="button" className="settings-link" onClick={openTray("about")}>
              About
            </button>
          </nav>
        </footer>
      </div>
      {showPreview && (
        <SettingsPreview
          theme={resolveTheme(shown.theme)}
          wallpaper={shown.wallpaper}
          companion={shown.companion}
          highlightWords={shown.highlight}
          usesPhoneVoice={native}
          device={device}
          voiceName={voice?.label ?? "Pelio"}
          modelId={modelId}
          modelName={model?.name ?? null}
          speakerId={speakerId}
          previewing={preview ? previewStatus(preview.kind, preview.value, device) : null}
          downloaded={downloaded}
        />
      )}
      <SettingsTrayAnchorContext.Provider value={anchor}>
        <SettingsTray open={tray === "voice"} onClose={closeTray} title="Voice">
          <VoiceTray
            open={tray === "voice"}
            onClose={closeTray}
            engine={engine}
            onEngineChange={(e: TtsEngine) => setTtsSettings({ ...ttsSettings, engine: e })}
            device={device}
          />
        </SettingsTray>
        <HighlightTray open={tray === "highlight"} onClose={closeTray} value={highlight} onChange={setHighlight} onPreview={previewer("highlight")} />
        <ThemeTray open={tray === "theme"} onClose={closeTray} value={theme} onChange={setTheme} onPreview={previewer("theme")} device={device} />
        <BackgroundTray open={tray === "background"} onClose={closeTray} value={wallpaper} onChange={setWallpaper} onPreview={previewer("background")} />
        <CompanionTray
          open={tray === "companion"}
          onClose={closeTray}
          value={companion}
          onChange={(v) => setBuddy(v ? { ...buddy, showReadingBuddy: true, companionType: v } : { ...buddy, showReadingBuddy: false })}
          onPreview={previewer("companion")}
        />
        <HomeTray open={tray === "home"} onClose={closeTray} value={showHistory} onChange={setShowHistory} />
        <AccountTray open={tray === "account"} onClose={closeTray} Tray={SettingsTray} />
        <StorageTray open={tray === "storage"} onClose={closeTray} />
        <AboutTray open={tray === "about"} onClose={closeTray} onOpenLicenses={() => setLicensesOpen(true)} phone={phone} />
      </SettingsTrayAnchorContext.Provider>
      <OpenSourceLicensesModal isOpen={licensesOpen} onClose={() => setLicensesOpen(false)} />
    </div>
  );
}
