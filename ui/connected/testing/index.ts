// What harnesses and other subsystems' tests use of the connected services'
// test kit. The kit's own files (the database and voice-room doubles, the
// shell doubles, the login page driver) serve this subsystem's tests.
export { malformedSteps, wellFormedSteps } from "./database/stepCases";
// The web-service client itself, for tests that run it against the stand-in.
export { createWebServiceClient, fetchWithTimeout } from "../api";
