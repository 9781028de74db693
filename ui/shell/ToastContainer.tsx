import { useAtomValue } from "jotai";
import { loadingActivitiesAtom, useToast, type ToastType } from "../common";

const ICONS: Record<Exclude<ToastType, "loading">, string> = { error: "\u26a0", success: "\u2714", info: "\u2139" };

export function ToastContainer() {
  const { toasts, dismissToast, pauseToast, resumeToast } = useToast();
  const trayShowing = useAtomValue(loadingActivitiesAtom).length > 0;
  return (
    <div className="toast-container" data-raised={trayShowing}>
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className="toast"
          role={toast.type === "error" ? "alert" : "status"}
          data-type={toast.type}
          data-toast-id={toast.id}
          onMouseEnter={() => pauseToast(toast.id)}
          onMouseLeave={() => resumeToast(toast.id)}
        >
          {toast.type === "loading" ? <span className="spinner" aria-hidden /> : <span aria-hidden>{ICONS[toast.type]}</span>}
          <div className="toast__body">
            {toast.title !== undefined && <div className="toast__title">{toast.title}</div>}
            <div className="toast__message">{toast.message}</div>
          </div>
          <button type="button" className="toast__dismiss" aria-label="Dismiss toast" onClick={() => dismissToast(toast.id)}>
            {"\u2715"}
          </button>
        </div>
      ))}
    </div>
  );
}
