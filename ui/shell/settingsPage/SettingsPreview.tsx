// The miniature reading window beside the sentences: the saved settings with
// at most one of them replaced by the option under the pointer.
import { LuPause, LuPlay } from "react-icons/lu";
import type { TtsModelId } from "../../read-aloud";
import type { Wallpaper } from "../../common";
import { useTtsVoicePreview } from "../mountPoints";
import { CompanionSprite } from "./CompanionSprite";
import type { Device } from "./text";

export interface SettingsPreviewProps {
  theme: "light" | "dark";
  wallpaper: Wallpaper | null;
  companion: "cat" | "dog" | null;
  highlightWords: boolean;
  usesPhoneVoice: boolean;
  device: Device;
  voiceName: string;
  modelId: TtsModelId;
  modelName: string | null;
  speakerId: number;
  previewing: string | null;
  downloaded: boolean;
}

export function SettingsPreview(p: SettingsPreviewProps) {
  const sample = useTtsVoicePreview();
  const loading = sample.loadingSpeakerId === p.speakerId;
  const playing = sample.playingSpeakerId === p.speakerId;
  const title = p.usesPhoneVoice ? `Your ${p.device}'s voice` : p.voiceName;
  let subtitle: string;
  if (p.usesPhoneVoice) subtitle = `Set in your ${p.device}'s settings`;
  else if (loading) subtitle = "Getting a sample ready";
  else if (playing) subtitle = "Playing a sample";
  else subtitle = `${p.modelName ?? "Pelio"}, works offline`;
  return (
    <aside className="settings-preview" aria-label="Preview">
      <h2 className="settings-eyebrow">Preview</h2>
      <p className="settings-preview__status" aria-live="polite">
        {p.previewing ?? ""}
      </p>
      {/* The reader in miniature: its bars follow the theme, its page is
          always the dark page the reader shows, over the wallpaper's veil. */}
      <div className={`settings-preview__window settings-preview__window--${p.theme}`}>
        <div className="settings-preview__bar" aria-hidden="true">
          <span className="settings-preview__bar-cover" />
          <span className="settings-preview__bar-title" />
          <span className="settings-preview__bar-action" />
          <span className="settings-preview__bar-action" />
        </div>
        <div className="settings-preview__stage">
          {p.wallpaper && <div className="settings-preview__wallpaper" style={{ backgroundImage: `url("${p.wallpaper.path}")` }} />}
          <div className="settings-preview__page" data-wallpaper={p.wallpaper ? "true" : "false"}>
            <p className="settings-preview__chapter">Chapter 3</p>
            <p className="settings-preview__text">
              The rain had stopped by the time she reached the harbour.{" "}
              {p.highlightWords ? (
                <mark className="settings-spoken-sentence">The boats sat quiet on the grey water, waiting for someone to remember them.</mark>
              ) : (
                "The boats sat quiet on the grey water, waiting for someone to remember them."
              )}
            </p>
            <p className="settings-preview__text settings-preview__text--soft">
              She walked the length of the pier twice before she let herself look at the house on the hill.
            </p>
          </div>
          {p.companion && (
            <div className="settings-preview__companion">
              <CompanionSprite type={p.companion} playing size={88} />
            </div>
          )}
        </div>
      </div>
      <div className="settings-preview__player">
        <div className="settings-preview__player-text">
          <p className="settings-preview__player-title">{title}</p>
          <p className="settings-preview__player-subtitle">{subtitle}</p>
        </div>
        {!p.usesPhoneVoice && p.downloaded && (
          <button
            type="button"
            className="settings-preview__play"
            aria-label={playing ? "Stop the sample" : `Play a sample of ${p.voiceName}`}
            onClick={() => (playing || loading ? sample.stopPreview() : void sample.previewVoice({ modelId: p.modelId, speakerId: p.speakerId }))}
          >
            {loading || playing ? <LuPause aria-hidden="true" /> : <LuPlay aria-hidden="true" />}
          </button>
        )}
      </div>
    </aside>
  );
}
