// A book's cover as the library and the reader draw it: a small JPEG made
// once from the cover image, so that no later start or open decodes the
// original (which may be a 30-megapixel scan) again.
//
//   const thumbnail = await makeCoverThumbnail(cover);   // null when it cannot be drawn
//
// Runs on the page's script thread; the image is decoded by the web view.
// The cover has passed the archive's pixel limit before it gets here.

/** The thumbnail fits this box: a cover card is at most about 180 CSS pixels wide, twice that on dense screens. */
export const THUMBNAIL_WIDTH = 360;
export const THUMBNAIL_HEIGHT = 540;
const JPEG_QUALITY = 0.85;

export async function makeCoverThumbnail(cover: Blob): Promise<Blob | null> {
  if (cover.size === 0) return null;
  const url = URL.createObjectURL(cover);
  try {
    const image = new Image();
    image.decoding = "async";
    image.src = url;
    await image.decode();
    // An SVG without a size of its own draws at the box's size.
    const width = image.naturalWidth || THUMBNAIL_WIDTH;
    const height = image.naturalHeight || THUMBNAIL_HEIGHT;
    const scale = Math.min(1, THUMBNAIL_WIDTH / width, THUMBNAIL_HEIGHT / height);
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    const context = canvas.getContext("2d");
    if (!context) return null;
    // JPEG has no transparency: a transparent cover shows on white, as on paper.
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", JPEG_QUALITY));
  } catch (error) {
    console.warn("Failed to make a cover thumbnail:", error);
    return null;
  } finally {
    URL.revokeObjectURL(url);
  }
}
