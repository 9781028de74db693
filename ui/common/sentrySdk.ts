// The parts of the error-reporting SDK that the interface uses, as one module
// that errorReporting loads on demand; naming them keeps the rest of the SDK
// out of the page.
export { captureException, init, setTag } from "@sentry/react";
