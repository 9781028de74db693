// The trays of the sentence words: each option saves on a click and, except
// on Home, previews while the pointer rests on it or it has the focus.
import type { Theme, Wallpaper } from "../../common";
import { wallpapers } from "../../common";
import { CompanionSprite } from "./CompanionSprite";
import { SettingsTray, TrayOption } from "./SettingsTray";
import { WIDE_POPOVER_WIDTH, themeWord, type Device } from "./text";

interface TrayProps<T> {
  open: boolean;
  onClose: () => void;
  value: T;
  onChange: (value: T) => void;
  onPreview?: (value: T | undefined) => void;
}

const preview = <T,>(onPreview: ((v: T | undefined) => void) | undefined, value: T) => (on: boolean) => onPreview?.(on ? value : undefined);

export function HighlightTray({ open, onClose, value, onChange, onPreview }: TrayProps<boolean>) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Highlighting">
      <div className="settings-tray__options">
        <TrayOption
          selected={value}
          onSelect={() => onChange(true)}
          onPreview={preview(onPreview, true)}
          label="highlight each sentence"
          sample={
            <>
              The rain had stopped. <mark className="settings-spoken-sentence">The boats sat quiet on the grey water.</mark>
            </>
          }
        />
        <TrayOption
          selected={!value}
          onSelect={() => onChange(false)}
          onPreview={preview(onPreview, false)}
          label="keep the text plain"
          sample="The rain had stopped. The boats sat quiet on the grey water."
        />
      </div>
    </SettingsTray>
  );
}

const BARS = [12, 22, 8, 30, 4, 4, 4];

export function HomeTray({ open, onClose, value, onChange }: TrayProps<boolean>) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Reading time on Home">
      <div className="settings-tray__options">
        <TrayOption
          selected={value}
          onSelect={() => onChange(true)}
          label="shows"
          sample={
            <span className="settings-mini-card">
              <span className="settings-mini-card__eyebrow">This week</span>
              <span className="settings-mini-card__title">Reading time</span>
              <span className="settings-mini-card__bars">
                {BARS.map((h, i) => (
                  <span key={i} className={`settings-mini-card__bar${i === 3 ? " is-today" : ""}`} style={{ height: h }} />
                ))}
              </span>
            </span>
          }
        />
        <TrayOption selected={!value} onSelect={() => onChange(false)} label="hides" sample="Home shows only your books." />
      </div>
    </SettingsTray>
  );
}

function PageSketch({ kind }: { kind: "light" | "dark" | "system" }) {
  const page = (k: "light" | "dark") => (
    <span className={`theme-sketch theme-sketch--${k}`}>
      <span className="theme-sketch__bar" />
      {[100, 90, 95, 60].map((w, i) => (
        <span key={i} className="theme-sketch__line" style={{ width: `${w}%` }} />
      ))}
    </span>
  );
  if (kind !== "system") return page(kind);
  return (
    <span className="theme-sketch-split">
      {page("light")}
      {page("dark")}
    </span>
  );
}

export function ThemeTray({ open, onClose, value, onChange, onPreview, device }: TrayProps<Theme> & { device: Device }) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Theme" popoverWidth={WIDE_POPOVER_WIDTH}>
      <div className="settings-tray__grid">
        {(["light", "dark", "system"] as const).map((t) => (
          <TrayOption
            key={t}
            className="settings-swatch settings-swatch--theme"
            selected={value === t}
            onSelect={() => onChange(t)}
            onPreview={preview(onPreview, t)}
            label={themeWord(t, device)}
            sample={<PageSketch kind={t} />}
          />
        ))}
      </div>
    </SettingsTray>
  );
}

export function BackgroundTray({ open, onClose, value, onChange, onPreview }: TrayProps<Wallpaper | null>) {
  return (
    <SettingsTray open={open} onClose={onClose} title="Background" popoverWidth={WIDE_POPOVER_WIDTH}>
      <div className="settings-tray__grid">
        {wallpapers.map((w) => (
          <TrayOption
            key={w.path}
            className="settings-swatch settings-swatch--wallpaper"
            selected={value?.path === w.path}
            onSelect={() => onChange(w)}
            onPreview={preview<Wallpaper | null>(onPreview, w)}
            label={w.name}
            sample={<span className="settings-swatch__image" style={{ backgroundImage: `url("${w.path}")` }} />}
          />
        ))}
        <TrayOption
          className="settings-swatch settings-swatch--wallpaper"
          selected={value === null}
          onSelect={() => onChange(null)}
          onPreview={preview<Wallpaper | null>(onPreview, null)}
          label="nothing"
          sample={<span className="settings-swatch__none" aria-hidden="true">⃠</span>}
        />
      </div>
    </SettingsTray>
  );
}

export type CompanionValue = "cat" | "dog" | null;

export function CompanionTray({ open, onClose, value, onChange, onPreview }: TrayProps<CompanionValue>) {
  const options: { v: CompanionValue; label: string }[] = [
    { v: "cat", label: "A cat" },
    { v: "dog", label: "A dog" },
    { v: null, label: "No one" },
  ];
  return (
    <SettingsTray open={open} onClose={onClose} title="Reading companion" popoverWidth={WIDE_POPOVER_WIDTH}>
      <div className="settings-tray__grid">
        {options.map(({ v, label }) => (
          <TrayOption
            key={label}
            className="settings-swatch settings-swatch--companion"
            selected={value === v}
            onSelect={() => onChange(v)}
            onPreview={preview(onPreview, v)}
            label={label}
            sample={v ? <CompanionSprite type={v} playing={value === v} /> : <span className="settings-companion-none" aria-hidden="true" />}
          />
        ))}
      </div>
      <p className="settings-tray__note">Your companion follows along as you make progress in a book.</p>
    </SettingsTray>
  );
}
