// The read-aloud client: segmentation, session coordinator, audio queues,
// engine adapters, voice tables and settings atoms.
export * from "./models";
export * from "./settings";
export * from "./segmentation";
export * from "./frame";
export * from "./renderSpec";
export * from "./types";
export * from "./coordinator";
export * from "./webAudioQueue";
export * from "./audioQueue";
export * from "./renderClient";
export * from "./platformAdapters";
export * from "./nativePipelineAdapter";
export * from "./mobileTtsPlugin";
export * from "./follow";
export * from "./startPoint";
