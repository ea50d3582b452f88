// The vendor web site: the top bar's link and the report's footer link share this one address.
export const vendorSiteUrl = 'https://tarnwell.app';
export const vendorSiteHost = new URL(vendorSiteUrl).host;
