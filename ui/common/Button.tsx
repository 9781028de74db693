// The shell's button and spinner, shared by every subsystem's controls.
import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";

export function LoadingSpinner({ size = 16 }: { size?: number }) {
  return <span className="spinner" role="presentation" style={{ width: size, height: size }} />;
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "primary" | "secondary" | "ghost";
  size?: "sm" | "md" | "lg";
  isLoading?: boolean;
  /** Shown while loading; the children when undefined, nothing when null. */
  loadingText?: ReactNode | null;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", isLoading = false, loadingText, className, disabled, children, type = "button", ...rest },
  ref,
) {
  const classes = ["btn", `btn-${variant}`, `btn-${size}`, className].filter(Boolean).join(" ");
  return (
    <button ref={ref} type={type} className={classes} disabled={disabled || isLoading} aria-busy={isLoading || undefined} {...rest}>
      {isLoading ? (
        <>
          <LoadingSpinner size={16} />
          {loadingText === undefined ? children : loadingText}
        </>
      ) : (
        children
      )}
    </button>
  );
});
