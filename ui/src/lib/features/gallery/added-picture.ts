// The picture an upload of an asset preview added; shared with the preview editor.
export { addedPicture } from '../../repo/previews';
