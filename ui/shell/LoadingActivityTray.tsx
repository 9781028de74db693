import { progressPercent, useLoadingActivities } from "../common";

export function LoadingActivityTray() {
  const { activities } = useLoadingActivities();
  if (activities.length === 0) return null;
  return (
    <div className="loading-tray" role="status" aria-live="polite" aria-atomic="false">
      {activities.map((a) => (
        <div key={a.id} className="loading-card">
          <span className="spinner" aria-hidden />
          <div className="loading-card__text">
            <div className="loading-card__title">{a.title}</div>
            {a.detail && <div className="loading-card__detail">{a.detail}</div>}
            {typeof a.progress === "number" && (
              <div className="loading-card__bar">
                <div className="loading-card__fill" style={{ width: `${progressPercent(a.progress)}%` }} />
              </div>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}
