// The settings sub-page where the user manages the Store's book sources:
// the installed ones with Refresh and Remove, and a form that looks a new
// source up by its manifest address, shows what it offers and adds it.
import { useState, type FormEvent } from "react";
import { formatList, useBackButtonClose, useToast } from "../../common";
import { dialog } from "../../platform";
import type { ExtensionManifest } from "../bookSources/validation";
import { useExtensions } from "../bookSources/useExtensions";
import "./extensions.css";

interface Preview {
  manifestUrl: string;
  manifest: ExtensionManifest;
}

/** "Standard Ebooks" gives "SE", "Pelio" gives "P". */
export function sourceInitials(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .map((piece) => Array.from(piece)[0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

// The look-up and install failures are already worded for the reader (the
// address, manifest and fetch checks), so the notice is the message itself.
const messageOf = (error: unknown, fallback: string) => (error instanceof Error ? error.message : fallback);

function Heading({ isLoading, names }: { isLoading: boolean; names: string[] }) {
  if (isLoading) return <h1 className="settings-sentence extensions-heading">Looking for your stores…</h1>;
  if (names.length === 0) {
    return (
      <h1 className="settings-sentence extensions-heading">
        The Store has <em className="extensions-emphasis">no</em> book sources yet.
      </h1>
    );
  }
  // The joining words come from formatList; each name is put in its place.
  const parts = formatList(names.map((_, i) => `\u0000${i}\u0000`))
    .split("\u0000")
    .map((piece, i) =>
      i % 2 === 1 ? (
        <em key={i} className="extensions-emphasis">
          {names[Number(piece)]}
        </em>
      ) : (
        piece
      ),
    );
  return (
    <h1 className="settings-sentence extensions-heading">
      The Store gets books from {parts}.
    </h1>
  );
}

function ChevronLeft() {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="m15 6-6 6 6 6" />
    </svg>
  );
}

export function Extensions({ onBack }: { onBack: () => void }) {
  useBackButtonClose(true, onBack);
  const { extensions, isLoading, error, install, remove, refresh, preview: lookUp } = useExtensions();
  const { addToast } = useToast();
  const [address, setAddress] = useState("");
  const [preview, setPreview] = useState<Preview | null>(null);
  const [lookingUp, setLookingUp] = useState(false);
  const [adding, setAdding] = useState(false);
  const [busyAddress, setBusyAddress] = useState<string | null>(null);

  const onRefresh = async (manifestUrl: string) => {
    setBusyAddress(manifestUrl);
    try {
      await refresh(manifestUrl);
      addToast("Store refreshed", "success");
    } catch (failure) {
      console.error("Failed to refresh extension:", failure);
      addToast("Couldn't refresh the store", "error");
    } finally {
      setBusyAddress(null);
    }
  };

  const onRemove = async (manifestUrl: string, name: string) => {
    const confirmed = await dialog.confirm(`Remove ${name} from the Store?`, { kind: "warning", okLabel: "Remove", cancelLabel: "Cancel" }).catch((failure: unknown) => {
      console.error("Failed to ask before removing a store:", failure);
      return false;
    });
    if (!confirmed) return;
    setBusyAddress(manifestUrl);
    try {
      await remove(manifestUrl);
      addToast(`${name} removed`, "success");
    } catch (failure) {
      console.error("Failed to delete extension:", failure);
      addToast("Couldn't remove the store", "error");
    } finally {
      setBusyAddress(null);
    }
  };

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    if (!address.trim() || lookingUp || adding) return;
    if (!preview) {
      setLookingUp(true);
      try {
        const found = await lookUp(address);
        setPreview(found);
        setAddress(found.manifestUrl);
      } catch (failure) {
        console.error("Failed to preview extension:", failure);
        setPreview(null);
        addToast(messageOf(failure, "Failed to preview extension"), "error");
      } finally {
        setLookingUp(false);
      }
      return;
    }
    setAdding(true);
    try {
      await install(preview.manifestUrl);
      setAddress("");
      setPreview(null);
      addToast("Store added", "success");
    } catch (failure) {
      console.error("Failed to install extension:", failure);
      addToast(messageOf(failure, "Failed to install extension"), "error");
    } finally {
      setAdding(false);
    }
  };

  const label = adding ? "Adding…" : lookingUp ? "Looking it up…" : preview ? `Add ${preview.manifest.name}` : "Look it up";
  const catalogs = preview?.manifest.catalogs.length ?? 0;

  return (
    <div className="settings-layout">
      <div className="settings-page extensions-page">
        <button type="button" className="extensions-back" onClick={onBack}>
          <ChevronLeft />
          Settings
        </button>
        <Heading isLoading={isLoading} names={extensions.map((e) => e.manifest.name)} />
        {!isLoading && error && <p className="extensions-error">{error}</p>}
        <div className="extensions-region">
          <div className="extensions-list">
            <p className="extensions-eyebrow">In your Store</p>
            {extensions.map((extension) => {
              const busy = busyAddress === extension.manifestUrl;
              const { name, description } = extension.manifest;
              return (
                <div key={extension.manifestUrl} className="extensions-card">
                  <span className="extensions-badge" aria-hidden="true">
                    {sourceInitials(name)}
                  </span>
                  <div className="extensions-card__text">
                    <p className="extensions-card__name">{name}</p>
                    <p className="extensions-card__description">{description}</p>
                  </div>
                  <div className="extensions-card__actions">
                    <button type="button" className="btn btn-secondary btn-sm" disabled={busy} onClick={() => void onRefresh(extension.manifestUrl)}>
                      Refresh
                    </button>
                    <button type="button" className="btn btn-secondary btn-sm extensions-remove" disabled={busy} onClick={() => void onRemove(extension.manifestUrl, name)}>
                      Remove
                    </button>
                  </div>
                </div>
              );
            })}
          </div>
          <form className="extensions-form" onSubmit={(e) => void onSubmit(e)}>
            <label htmlFor="settings-store-url" className="extensions-form__label">
              Add another store
            </label>
            <input
              id="settings-store-url"
              className="extensions-form__input"
              type="url"
              inputMode="url"
              autoCapitalize="none"
              autoCorrect="off"
              spellCheck={false}
              placeholder="Paste a link to its manifest"
              value={address}
              onChange={(e) => {
                setAddress(e.target.value);
                setPreview(null);
              }}
            />
            {preview && (
              <div className="extensions-preview">
                <p className="extensions-preview__name">{preview.manifest.name}</p>
                <p className="extensions-preview__description">{preview.manifest.description}</p>
                <p className="extensions-preview__count">
                  {catalogs} catalog{catalogs === 1 ? "" : "s"}
                </p>
              </div>
            )}
            <button type="submit" className="btn btn-primary btn-md" disabled={!address.trim() || lookingUp || adding}>
              {label}
            </button>
            <p className="extensions-form__hint">You see what a store offers before you add it.</p>
          </form>
        </div>
      </div>
    </div>
  );
}
