export const warnings = {
  "warnings.secrets_file": "The system keychain is not available: the session data is kept in a file only your user can read.",
};
