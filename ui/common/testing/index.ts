// What test harnesses of other subsystems read of the floor beyond its
// index: the deployment settings' defaults.
export { defaultUiSettings } from "../settings";
