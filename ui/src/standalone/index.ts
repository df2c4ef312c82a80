export { parseStreamAddress, profileAddress, profileListenUrl } from "./address";
export { defaultProfile, profileBitrates, profileKinds } from "./defaults";
export {
  normalizeProfileForm,
  profileFieldErrors,
  refusedFields,
  type ProfileField,
  type ProfileFieldError,
  type ProfileFieldErrors,
} from "./form";
