// The banner above the main frame: download progress, then "Update ready".
// Restarting is offered only by the question the service asks.
import "./update.css";
import { isMobilePlatform } from "./platformKind";
import { useUpdaterState } from "./useUpdater";

export function UpdateStatusBanner() {
  const { state } = useUpdaterState();
  if (isMobilePlatform()) return null;
  if (state.downloading) {
    const progress = state.progress ?? 0;
    return (
      <div className="update-banner" role="status" data-state="downloading">
        <div className="update-banner__row">
          <span className="update-banner__spinner" aria-hidden="true" />
          <span className="update-banner__title">Downloading update</span>
          <span className="update-banner__percent">{progress > 0 ? `${progress}%` : ""}</span>
        </div>
        <div className="update-banner__track">
          <div className="update-banner__bar" style={{ width: `${progress > 0 ? progress : 8}%` }} />
        </div>
      </div>
    );
  }
  if (state.downloaded) {
    return (
      <div className="update-banner" role="status" data-state="ready">
        <div className="update-banner__row">
          <span className="update-banner__dot" aria-hidden="true" />
          <span className="update-banner__title">Update ready</span>
          {state.version && <span className="update-banner__chip">v{state.version}</span>}
        </div>
        <p className="update-banner__line">Restart to install the latest version.</p>
      </div>
    );
  }
  return null;
}
